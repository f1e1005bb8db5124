#pragma once
// Draws the four-digit login captcha as a 160 x 60 PNG.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tv::captcha {

inline constexpr int kWidth = 160;
inline constexpr int kHeight = 60;

class Renderer {
  public:
    // font_file: a TrueType/OpenType file used when it exists; otherwise a sans-serif face
    // found through fontconfig. Null (with *error set) only when the drawing library itself
    // cannot start; a font that fails to load is reported by render().
    static std::unique_ptr<Renderer> create(const std::filesystem::path& font_file,
                                            std::string* error = nullptr);
    virtual ~Renderer() = default;

    // PNG bytes of the code, every glyph rotated, scaled and offset on its own, with noise
    // curves, dots and a light wave. Safe to call from many threads at once.
    virtual std::optional<std::string> render(std::string_view code,
                                              std::string* error = nullptr) const = 0;
};

// The plain image used when render() fails: white background, the code in a built-in
// bitmap font, black and centred, and three grey lines between random points.
std::optional<std::string> render_fallback_png(std::string_view code, std::string* error = nullptr);

}  // namespace tv::captcha
