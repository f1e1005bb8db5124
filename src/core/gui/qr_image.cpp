/*
 * Encodes text as a QR matrix and paints it into an 8-bit grey image at a whole number of pixels
 * per module.
 */
#include "core/gui/qr_image.hpp"

#include <algorithm>

#include "common/qr_code.hpp"

namespace tv::gui {

std::optional<QImage> qr_image(std::string_view text, int target_px) {
    auto matrix = qr::encode(text);
    if (!matrix) return std::nullopt;
    const int modules = matrix->size + 2 * qr::kQuietZone;
    // With 29 modules including the margin, a target of 200 gives scale 6 and 174 pixels; a target
    // of 40 gives the minimum 2 and 58 pixels, more than asked.
    const int scale = std::max(2, target_px / modules);
    QImage image(modules * scale, modules * scale, QImage::Format_Grayscale8);
    image.fill(255);
    for (int y = 0; y < matrix->size; ++y) {
        for (int x = 0; x < matrix->size; ++x) {
            if (!matrix->at(x, y)) continue;
            const int px = (x + qr::kQuietZone) * scale, py = (y + qr::kQuietZone) * scale;
            // Rows are fetched one by one because QImage may pad each to a 4-byte boundary.
            for (int row = py; row < py + scale; ++row)
                std::fill_n(image.scanLine(row) + px, scale, uchar{0});
        }
    }
    return image;
}

}  // namespace tv::gui
