#pragma once
// The console window: where the class reaches the server, the running log, the
// description, and the one way to stop the service (closing, after a confirmation).
#include <QWidget>
#include <functional>

#include "core/desktop_host.hpp"
#include "core/gui/log_view.hpp"

namespace tv::gui {

class AddressPanel;
class PictureTile;

// What the window does to the outside; tests replace the parts that would open a browser,
// a modal box or the clipboard.
struct WindowActions {
    std::function<void(const QString& url)> open_url;
    std::function<void(const QString& url)> copy_url;
    std::function<void(const QString& title, const QString& text)> inform;
    std::function<bool(QWidget* parent)> confirm_close;
    std::function<void()> close_confirmed;  // ends the service
    LogView::Source log_source;

    // The desktop's browser, clipboard and message boxes, the process-wide log queue.
    static WindowActions desktop(std::function<void()> close_confirmed);
};

class ConsoleWindow : public QWidget {
  public:
    static constexpr const char* kTitle = "Larkspan网站AI生成发布系统";

    ConsoleWindow(const core::WindowContent& content, WindowActions actions,
                  QWidget* parent = nullptr);

    AddressPanel* addresses() const { return addresses_; }
    LogView* log_view() const { return log_; }
    PictureTile* support_tile() const { return support_; }
    PictureTile* project_tile() const { return project_; }

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    WindowActions actions_;
    AddressPanel* addresses_ = nullptr;
    LogView* log_ = nullptr;
    PictureTile* support_ = nullptr;
    PictureTile* project_ = nullptr;
};

}  // namespace tv::gui
