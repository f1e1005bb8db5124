#pragma once
// A QR code as a picture: black modules on white, with the standard quiet zone.
#include <QImage>
#include <optional>
#include <string_view>

namespace tv::gui {

// Whole pixels per module, as many as fit in about target_px (at least 2), so the
// modules stay sharp for a camera. nullopt when the text does not fit a QR code.
std::optional<QImage> qr_image(std::string_view text, int target_px);

}  // namespace tv::gui
