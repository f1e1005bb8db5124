#include "core/gui/clickable_label.hpp"

#include <QMouseEvent>

namespace tv::gui {

ClickableLabel::ClickableLabel(QWidget* parent) : QLabel(parent) {
    setCursor(Qt::PointingHandCursor);
}

void ClickableLabel::click() {
    if (action_) action_();
}

void ClickableLabel::mouseReleaseEvent(QMouseEvent* event) {
    // A press dragged off the label and released elsewhere is no click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        click();
        event->accept();
        return;
    }
    QLabel::mouseReleaseEvent(event);
}

}  // namespace tv::gui
