/*
 * Holds the steps common to the captcha pictures: check the code, create a canvas, supply a random
 * engine and turn the finished surface into PNG bytes. A renderer calls code_problem() before it
 * draws and encode_png() last. Cairo failures are reported through fail() as text plus nullopt.
 */
#include "accounts/captcha/image.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <exception>

#include "accounts/captcha/renderer.hpp"
#include "common/crypto.hpp"

namespace tv::captcha::detail {

std::optional<std::string> code_problem(std::string_view code) {
    if (code.empty() || code.size() > kMaxCodeLength) {
        return "captcha code must have 1 to " + std::to_string(kMaxCodeLength) + " digits";
    }
    for (char c : code) {
        if (c < '0' || c > '9') return std::string("captcha code must be digits only");
    }
    return std::nullopt;
}

// Returning nullopt_t lets the same call end functions with different optional result types.
std::nullopt_t fail(std::string* error, std::string message) {
    if (error != nullptr) *error = std::move(message);
    return std::nullopt;
}

// Four 32-bit words take exactly the 16 random bytes; seed_seq then spreads them over the engine's
// much larger state.
std::mt19937 seeded_engine() {
    const std::string bytes = crypto::random_bytes(16);
    std::array<std::uint32_t, 4> words{};
    std::memcpy(words.data(), bytes.data(), sizeof(words));
    std::seed_seq seq(words.begin(), words.end());
    return std::mt19937(seq);
}

std::optional<Canvas> make_canvas(std::string* error) {
    // RGB24: the picture is opaque, so the PNG needs no alpha channel.
    Surface surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, kHeight));
    // Cairo reports a failed creation through an object in an error state, not a null pointer, so
    // the status must be asked.
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
        return fail(error, std::string("cannot create image: ") +
                               cairo_status_to_string(cairo_surface_status(surface.get())));
    }
    Context cr(cairo_create(surface.get()));
    if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) {
        return fail(error, std::string("cannot draw on image: ") +
                               cairo_status_to_string(cairo_status(cr.get())));
    }
    return Canvas{std::move(surface), std::move(cr)};
}

namespace {

// Cairo delivers the PNG in pieces, and closure is the string in encode_png() that collects them.
// A failed append becomes a write error, which stops the encoding and shows up in its status.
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

std::optional<std::string> encode_png(cairo_surface_t* surface, std::string* error) {
    std::string png;
    png.reserve(8192);
    const cairo_status_t status = cairo_surface_write_to_png_stream(surface, append_bytes, &png);
    if (status != CAIRO_STATUS_SUCCESS) {
        return fail(error, std::string("cannot encode PNG: ") + cairo_status_to_string(status));
    }
    return png;
}

}  // namespace tv::captcha::detail
