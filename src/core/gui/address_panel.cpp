/*
 * Lays out the heading on the left and, in a column beside it, one clickable label per access
 * line, with a QR code of the first HTTP link below. Clicks are passed to the two actions given by
 * the caller, so the panel itself neither opens links nor touches the clipboard. Everything is
 * built once in the constructor.
 */
#include "core/gui/address_panel.hpp"

#include <arpa/inet.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>

#include "core/access_lines.hpp"
#include "core/gui/clickable_label.hpp"
#include "core/gui/qr_image.hpp"
#include "core/gui/style.hpp"

namespace tv::gui {
namespace {

constexpr int kQrPixels = 132;

// inet_pton returns 1 only for a complete dotted address; 0 means the text is not one.
bool is_ipv4(const std::string& text) {
    in_addr a{};
    return ::inet_pton(AF_INET, text.c_str(), &a) == 1;
}

}  // namespace

AddressPanel::AddressPanel(const std::vector<std::string>& ips, int http_port, int https_port,
                           UrlAction open_url, UrlAction copy_url, QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    auto* heading = new QLabel(QStringLiteral("内网访问地址："), this);
    row->addWidget(heading, 0, Qt::AlignTop);

    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    for (const auto& line : core::access_lines(ips, http_port, https_port)) {
        auto* label = new ClickableLabel(this);
        label->setObjectName(QStringLiteral("access_line"));
        label->setText(QString::fromStdString(line.text));
        label->setStyleSheet(QString("color: %1;").arg(kLinkColour));
        const QString url = QString::fromStdString(line.url);
        // Action and address are captured by value, because the click comes long after the
        // constructor's arguments and loop variables are gone.
        label->on_click([open_url, url] { open_url(url); });
        column->addWidget(label);
        lines_.push_back(label);
    }

    // A QR code only for a real address; "无法获取 IP" would lead a tablet nowhere.
    if (!ips.empty() && is_ipv4(ips.front())) {
        // The first line for an address is its HTTP link, so front() is the one to encode.
        const auto lines = core::access_lines({ips.front()}, http_port, https_port);
        const QString url = QString::fromStdString(lines.front().url);
        // If no image can be made, qr_ stays null and the hint is left out too.
        if (auto image = qr_image(lines.front().url, kQrPixels)) {
            auto* qr_row = new QHBoxLayout;
            qr_ = new ClickableLabel(this);
            qr_->setObjectName(QStringLiteral("access_qr"));
            qr_->setPixmap(QPixmap::fromImage(*image));
            qr_->setToolTip(QStringLiteral("点击复制地址"));
            auto* hint = new QLabel(
                QStringLiteral("手机、平板扫码打开 %1\n点击二维码复制地址").arg(url), this);
            hint->setObjectName(QStringLiteral("access_qr_hint"));
            // The plain hint pointer stays usable because label and hint are both children of this
            // panel.
            qr_->on_click([copy_url, url, hint] {
                copy_url(url);
                hint->setText(QStringLiteral("已复制到剪贴板：%1").arg(url));
            });
            qr_row->addWidget(qr_);
            qr_row->addWidget(hint, 0, Qt::AlignVCenter);
            qr_row->addStretch(1);
            column->addSpacing(6);
            column->addLayout(qr_row);
        }
    }
    row->addLayout(column);
    row->addStretch(1);
}

}  // namespace tv::gui
