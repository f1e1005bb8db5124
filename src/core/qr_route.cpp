/*
 * Turns a text into a QR code picture and serves it over HTTP. The route checks the length, qr_png
 * encodes the text and draws its modules with cairo, and the PNG bytes go out with a one-day cache
 * header.
 */
#include "core/qr_route.hpp"

#include <cairo.h>


#include "accounts/captcha/image.hpp"
#include "common/qr_code.hpp"

namespace tv::core {
namespace {

// Addresses are short; a cap keeps one request from asking for a huge picture.
constexpr std::size_t kMaxTextBytes = 1024;
constexpr int kScale = 8;

}  // namespace

std::optional<std::string> qr_png(std::string_view text, int scale) {
    const auto matrix = qr::encode(text);
    if (!matrix) return std::nullopt;
    // A 21-module code with a margin of 4 at scale 8 gives (21 + 8) * 8 = 232 pixels a side.
    const int side = (matrix->size + 2 * qr::kQuietZone) * scale;
    captcha::detail::Surface surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, side, side));
    // Cairo reports a failed creation through the surface's status, not through a null pointer.
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
    captcha::detail::Context cr(cairo_create(surface.get()));
    // Whole-pixel modules without smoothing, so scanners see sharp edges.
    cairo_set_antialias(cr.get(), CAIRO_ANTIALIAS_NONE);
    // A new RGB24 surface is black, so the white background must be painted before the modules.
    cairo_set_source_rgb(cr.get(), 1, 1, 1);
    cairo_paint(cr.get());
    cairo_set_source_rgb(cr.get(), 0, 0, 0);
    for (int y = 0; y < matrix->size; ++y)
        for (int x = 0; x < matrix->size; ++x)
            if (matrix->at(x, y))
                cairo_rectangle(cr.get(), (x + qr::kQuietZone) * scale,
                                (y + qr::kQuietZone) * scale, scale, scale);
    // The loop only collects rectangles in one path; this fills them together.
    cairo_fill(cr.get());
    // A cairo error sticks to its context, so one check covers all drawing calls above.
    if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
    cairo_surface_flush(surface.get());
    return captcha::detail::encode_png(surface.get(), nullptr);
}

void register_qr_route(http::App& app) {
    app.get("/api/qr-code", [](http::Request& req) {
        const std::string text = req.query_or("text");
        if (text.empty()) return http::Response::error(400, "缺少 text 参数");
        // The cap counts bytes, so about 341 Chinese characters fit in UTF-8.
        if (text.size() > kMaxTextBytes)
            return http::Response::error(400, "内容过长，无法生成二维码");
        auto png = qr_png(text, kScale);
        if (!png) return http::Response::error(400, "内容过长，无法生成二维码");
        http::Response r = http::Response::text(std::move(*png), "image/png");
        // The picture depends on the address alone.
        r.headers.set("Cache-Control", "public, max-age=86400");
        return r;
    });
}

}  // namespace tv::core
