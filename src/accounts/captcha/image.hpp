#pragma once
// Pieces shared by the drawn captcha, its plain fall-back and the QR-code picture: Cairo
// handles, the code check, the per-call random source and PNG encoding.
#include <cairo.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>

namespace tv::captcha::detail {

struct SurfaceDeleter {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextDeleter {
    void operator()(cairo_t* c) const { cairo_destroy(c); }
};
struct PatternDeleter {
    void operator()(cairo_pattern_t* p) const { cairo_pattern_destroy(p); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;
using Context = std::unique_ptr<cairo_t, ContextDeleter>;
using Pattern = std::unique_ptr<cairo_pattern_t, PatternDeleter>;

// Longest code that still fits the fall-back's bitmap font across the image.
inline constexpr std::size_t kMaxCodeLength = 6;

// Why code cannot be drawn, or nullopt when it is 1..kMaxCodeLength ASCII digits.
std::optional<std::string> code_problem(std::string_view code);

// Sets *error (when given) and returns nullopt, so failures read as one statement.
std::nullopt_t fail(std::string* error, std::string message);

// A fresh engine per call: nothing shared between threads, and no two images alike.
std::mt19937 seeded_engine();

// An opaque RGB24 image of kWidth x kHeight with a context on it, or nullopt with *error.
struct Canvas {
    Surface surface;
    Context cr;
};
std::optional<Canvas> make_canvas(std::string* error);

// PNG bytes of the surface, or nullopt with *error.
std::optional<std::string> encode_png(cairo_surface_t* surface, std::string* error);

}  // namespace tv::captcha::detail
