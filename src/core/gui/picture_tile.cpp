/*
 * Stacks a clickable label over a plain caption label. The upper label holds the picture or,
 * without one, the caption in link colour, and runs the given action in both cases.
 */
#include "core/gui/picture_tile.hpp"

#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>

#include "core/gui/clickable_label.hpp"
#include "core/gui/style.hpp"

namespace tv::gui {

PictureTile::PictureTile(const std::optional<QImage>& picture, const QString& caption,
                         std::function<void()> action, QWidget* parent)
    : QWidget(parent), has_picture_(picture.has_value()) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(30, 0, 30, 0);
    picture_ = new ClickableLabel(this);
    picture_->setObjectName(QStringLiteral("picture"));
    // In the else branch the caption text appears twice, once as the link and once below it.
    if (picture) {
        picture_->setPixmap(QPixmap::fromImage(*picture));
    } else {
        picture_->setText(caption);
        picture_->setStyleSheet(QString("color: %1;").arg(kLinkColour));
    }
    picture_->setAlignment(Qt::AlignCenter);
    // Clicks on the lower caption or the side margins do nothing, since the action is attached to
    // this label alone.
    picture_->on_click(std::move(action));
    column->addWidget(picture_, 0, Qt::AlignHCenter);

    auto* caption_label = new QLabel(caption, this);
    caption_label->setObjectName(QStringLiteral("caption"));
    caption_label->setAlignment(Qt::AlignCenter);
    column->addWidget(caption_label, 0, Qt::AlignHCenter);
}

}  // namespace tv::gui
