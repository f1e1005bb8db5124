#pragma once
// A clickable picture with its caption below; a blue caption stands in for a picture that
// could not be loaded.
#include <QImage>
#include <QWidget>
#include <functional>
#include <optional>

namespace tv::gui {

class ClickableLabel;

class PictureTile : public QWidget {
  public:
    PictureTile(const std::optional<QImage>& picture, const QString& caption,
                std::function<void()> action, QWidget* parent = nullptr);

    ClickableLabel* picture() const { return picture_; }
    bool has_picture() const { return has_picture_; }

  private:
    ClickableLabel* picture_ = nullptr;
    bool has_picture_ = false;
};

}  // namespace tv::gui
