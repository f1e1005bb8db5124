#pragma once
// A label that acts on a left click and shows the hand cursor.
#include <QLabel>
#include <functional>

namespace tv::gui {

class ClickableLabel : public QLabel {
  public:
    explicit ClickableLabel(QWidget* parent = nullptr);
    void on_click(std::function<void()> action) { action_ = std::move(action); }
    // What a click does now (tests call it the way a mouse would).
    void click();

  protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    std::function<void()> action_;
};

}  // namespace tv::gui
