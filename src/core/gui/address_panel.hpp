#pragma once
// "内网访问地址：" and the clickable address lines, with a QR code of the first HTTP
// address under them so tablets can join by scanning.
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

namespace tv::gui {

class ClickableLabel;

class AddressPanel : public QWidget {
  public:
    using UrlAction = std::function<void(const QString& url)>;
    // open_url gets the address of a clicked line; copy_url the address behind the QR code.
    AddressPanel(const std::vector<std::string>& ips, int http_port, int https_port,
                 UrlAction open_url, UrlAction copy_url, QWidget* parent = nullptr);

    std::vector<ClickableLabel*> lines() const { return lines_; }
    ClickableLabel* qr() const { return qr_; }  // null when there is no address to encode

  private:
    std::vector<ClickableLabel*> lines_;
    ClickableLabel* qr_ = nullptr;
};

}  // namespace tv::gui
