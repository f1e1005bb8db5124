#pragma once
// GET /api/qr-code?text=...: a PNG of the text's QR code, so the pages can show the
// address of a page for students' tablets without drawing QR codes themselves.
#include <optional>
#include <string>
#include <string_view>

#include "http/app.hpp"

namespace tv::core {

// PNG bytes of the QR code of text, `scale` pixels per module with the standard quiet
// zone; nullopt when the text does not fit in a QR code or drawing fails.
std::optional<std::string> qr_png(std::string_view text, int scale);

void register_qr_route(http::App& app);

}  // namespace tv::core
