/*
 * Builds the main window of the running service and wires its widgets to a set of replaceable
 * actions. The constructor stacks the address panel, the log pane, the description, a warning line
 * and two clickable tiles in one column, and hands each part the callbacks it needs out of
 * actions_. Log text reaches the pane through log_source, which LogView polls, while clicks go out
 * through open_url, copy_url and inform. Closing is refused at the event level and turned into a
 * question, and a yes calls close_confirmed.
 */
#include "core/gui/console_window.hpp"

#include <QClipboard>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFrame>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "common/log.hpp"
#include "core/gui/address_panel.hpp"
#include "core/gui/image_loader.hpp"
#include "core/gui/picture_tile.hpp"
#include "core/gui/style.hpp"

namespace tv::gui {
namespace {

// Lines of log text that the pane's minimum height leaves room for; the layout may make it taller.
constexpr int kLogLinesHigh = 12;
constexpr int kDescriptionWidth = 780;
constexpr int kPictureWidth = 120;

QFont sized(const QFont& base, int points, bool bold = false) {
    QFont f = base;
    f.setPointSize(points);
    f.setBold(bold);
    return f;
}

QFont log_font() {
    QFont f(QStringLiteral("Consolas"), 9);
    f.setStyleHint(QFont::Monospace);  // where Consolas is missing, the system's monospace
    f.setFixedPitch(true);
    f.setBold(false);  // set, or it would take the bold of the "运行日志" frame around it
    return f;
}

// Returns true for the OK button alone. Enter confirms because OK is the default, while Escape or
// closing the box counts as Cancel and leaves the service running.
bool ask_ok_cancel(QWidget* parent) {
    QMessageBox box(QMessageBox::Question, QStringLiteral("退出"),
                    QStringLiteral("确定要停止服务吗？"), QMessageBox::Ok | QMessageBox::Cancel,
                    parent);
    // The standard buttons stay, so their roles and the result code still work; just their
    // captions are replaced.
    box.button(QMessageBox::Ok)->setText(QStringLiteral("确定"));
    box.button(QMessageBox::Cancel)->setText(QStringLiteral("取消"));
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Cancel);
    return box.exec() == QMessageBox::Ok;
}

}  // namespace

// The real actions for a desktop session. They need a running QApplication, and inform and
// confirm_close block in a modal box until it is answered.
WindowActions WindowActions::desktop(std::function<void()> close_confirmed) {
    WindowActions a;
    a.open_url = [](const QString& url) { QDesktopServices::openUrl(QUrl(url)); };
    a.copy_url = [](const QString& url) { QGuiApplication::clipboard()->setText(url); };
    a.inform = [](const QString& title, const QString& text) {
        QMessageBox box(QMessageBox::Information, title, text, QMessageBox::Ok);
        box.button(QMessageBox::Ok)->setText(QStringLiteral("确定"));
        box.exec();
    };
    a.confirm_close = ask_ok_cancel;
    a.close_confirmed = std::move(close_confirmed);
    a.log_source = [] { return log::drain(); };
    return a;
}

// The code below reads actions_, since the parameter was already moved from in the initializer
// list. Child widgets belong to the window through Qt's parent links, so the raw pointers kept in
// members need no delete.
ConsoleWindow::ConsoleWindow(const core::WindowContent& content, WindowActions actions,
                             QWidget* parent)
    : QWidget(parent), actions_(std::move(actions)) {
    setWindowTitle(QString::fromUtf8(kTitle));
    setFixedSize(kWindowWidth, kWindowHeight);
    const QFont title_font = sized(font(), 12, true);
    const QFont small_font = sized(font(), 9);

    auto* main = new QVBoxLayout(this);
    main->setContentsMargins(10, 10, 10, 10);

    addresses_ = new AddressPanel(content.ips, content.http_port, content.https_port,
                                  actions_.open_url, actions_.copy_url, this);
    main->addWidget(addresses_);

    auto* log_box = new QGroupBox(QStringLiteral("运行日志"), this);
    log_box->setFont(title_font);
    auto* log_layout = new QVBoxLayout(log_box);
    log_layout->setContentsMargins(10, 10, 10, 10);
    log_ = new LogView(actions_.log_source, log_box);
    log_->setFont(log_font());
    // Has to follow setFont, because the line height is taken from the log font. With a line
    // spacing of 15, a frame of 1 and a document margin of 4 this gives 15 * 12 + 2 * (1 + 4) =
    // 190 pixels.
    log_->setMinimumHeight(
        log_->fontMetrics().lineSpacing() * kLogLinesHigh +
        2 * (log_->frameWidth() + static_cast<int>(log_->document()->documentMargin())));
    log_layout->addWidget(log_);
    // The stretch factor of 1 gives the log the height left over in the fixed-size window.
    main->addWidget(log_box, 1);

    auto* description = new QLabel(QString::fromStdString(content.description), this);
    description->setObjectName(QStringLiteral("description"));
    description->setFont(small_font);
    description->setWordWrap(true);
    description->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    description->setFixedWidth(kDescriptionWidth);
    main->addWidget(description, 0, Qt::AlignLeft);

    auto* separator = new QFrame(this);
    separator->setFrameShape(QFrame::HLine);
    separator->setFrameShadow(QFrame::Sunken);
    separator->setFixedHeight(2);
    main->addWidget(separator);

    auto* keep_open = new QLabel(QStringLiteral("请勿关闭此窗口，否则服务将停止。"), this);
    keep_open->setObjectName(QStringLiteral("keep_open"));
    keep_open->setStyleSheet(QString("color: %1;").arg(kMutedColour));
    main->addWidget(keep_open);

    // Copied into locals that the lambdas below capture by value, so a later click depends neither
    // on content, which the caller owns, nor on this window's members.
    const QString support_text = QString::fromStdString(content.settings.support_contact);
    const QString project_url = QString::fromStdString(content.settings.project_url);
    auto inform = actions_.inform;
    auto open_url = actions_.open_url;
    // A picture that fails to load arrives as nullopt, and the tile then shows its caption as a
    // link that performs the same action.
    support_ = new PictureTile(
        load_and_resize_image(content.resource_dir, "web/img/j.png", kPictureWidth),
        QStringLiteral("技术支持"),
        [inform, support_text] { inform(QStringLiteral("技术支持"), support_text); }, this);
    support_->setObjectName(QStringLiteral("support_tile"));
    project_ = new PictureTile(
        load_and_resize_image(content.resource_dir, "web/img/k.png", kPictureWidth),
        QStringLiteral("开源地址"),
        [inform, open_url, project_url] {
            // With no project address configured there is nothing to open, so the click explains
            // that in a message box.
            if (project_url.isEmpty())
                inform(QStringLiteral("开源地址"), QString::fromUtf8(core::kNoProjectUrlText));
            else
                open_url(project_url);
        },
        this);
    project_->setObjectName(QStringLiteral("project_tile"));
    // Equal stretches on both sides keep the pair of tiles centred.
    auto* pictures = new QHBoxLayout;
    pictures->addStretch(1);
    pictures->addWidget(support_);
    pictures->addWidget(project_);
    pictures->addStretch(1);
    main->addLayout(pictures);
}

void ConsoleWindow::closeEvent(QCloseEvent* event) {
    // Closing stops the whole service, so it only happens after the operator says so.
    event->ignore();
    // Evaluated left to right: without a confirm_close callback the window cannot be closed this
    // way, and close_confirmed runs after a yes. The event stays ignored even then, so the window
    // remains until its owner ends the event loop and destroys it.
    if (actions_.confirm_close && actions_.confirm_close(this) && actions_.close_confirmed)
        actions_.close_confirmed();
}

}  // namespace tv::gui
