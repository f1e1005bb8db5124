#include "core/qr_route.hpp"

#include <cairo.h>

#include <exception>
#include <memory>

#include "common/qr_code.hpp"

namespace tv::core {
namespace {

// Addresses are short; a cap keeps one request from asking for a huge picture.
constexpr std::size_t kMaxTextBytes = 1024;
constexpr int kScale = 8;

struct SurfaceDeleter {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextDeleter {
    void operator()(cairo_t* c) const { cairo_destroy(c); }
};

cairo_status_t append_bytes(void* closure, const unsigned char* data, unsigned int length) {
    // Called from C: an exception must not unwind through it.
    try {
        static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
        return CAIRO_STATUS_SUCCESS;
    } catch (const std::exception&) {
        return CAIRO_STATUS_WRITE_ERROR;
    }
}

}  // namespace

std::optional<std::string> qr_png(std::string_view text, int scale) {
    const auto matrix = qr::encode(text);
    if (!matrix) return std::nullopt;
    const int side = (matrix->size + 2 * qr::kQuietZone) * scale;
    std::unique_ptr<cairo_surface_t, SurfaceDeleter> surface(
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, side, side));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
    std::unique_ptr<cairo_t, ContextDeleter> cr(cairo_create(surface.get()));
    // Whole-pixel modules without smoothing, so scanners see sharp edges.
    cairo_set_antialias(cr.get(), CAIRO_ANTIALIAS_NONE);
    cairo_set_source_rgb(cr.get(), 1, 1, 1);
    cairo_paint(cr.get());
    cairo_set_source_rgb(cr.get(), 0, 0, 0);
    for (int y = 0; y < matrix->size; ++y)
        for (int x = 0; x < matrix->size; ++x)
            if (matrix->at(x, y))
                cairo_rectangle(cr.get(), (x + qr::kQuietZone) * scale,
                                (y + qr::kQuietZone) * scale, scale, scale);
    cairo_fill(cr.get());
    if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
    cairo_surface_flush(surface.get());
    std::string png;
    if (cairo_surface_write_to_png_stream(surface.get(), append_bytes, &png) !=
        CAIRO_STATUS_SUCCESS)
        return std::nullopt;
    return png;
}

void register_qr_route(http::App& app) {
    app.get("/api/qr-code", [](http::Request& req) {
        const std::string text = req.query_or("text");
        if (text.empty()) return http::Response::error(400, "缺少 text 参数");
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
