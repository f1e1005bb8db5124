/*
 * Draws captcha digits from a real font with random distortion. Renderer::create() starts
 * FreeType, takes the given font file or asks fontconfig for one, and load_digits() copies the ten
 * outlines into plain data, after which the FreeType handles are released. Each render() call then
 * works on its own canvas and Random: background, digits, noise, then a wave over the raw pixels,
 * then PNG encoding. The stored outlines are only read there, so calls share no changing state.
 */
#include "accounts/captcha/renderer.hpp"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <numbers>
#include <system_error>
#include <vector>

#include "accounts/captcha/image.hpp"

namespace tv::captcha {
namespace {

namespace fs = std::filesystem;
using detail::fail;

struct FtLibraryDeleter {
    void operator()(FT_Library lib) const { FT_Done_FreeType(lib); }
};
struct FtFaceDeleter {
    void operator()(FT_Face face) const { FT_Done_Face(face); }
};
struct FcConfigDeleter {
    void operator()(FcConfig* config) const { FcConfigDestroy(config); }
};
struct FcPatternDeleter {
    void operator()(FcPattern* pattern) const { FcPatternDestroy(pattern); }
};
using FtLibrary = std::unique_ptr<FT_LibraryRec_, FtLibraryDeleter>;
using FtFace = std::unique_ptr<FT_FaceRec_, FtFaceDeleter>;
using FcConfigPtr = std::unique_ptr<FcConfig, FcConfigDeleter>;
using FcPatternPtr = std::unique_ptr<FcPattern, FcPatternDeleter>;

// FreeType's own message table; Debian's build leaves FT_Error_String() without texts.
struct FtErrorText {
    int code;
    const char* text;
};
#undef FTERRORS_H_
// FreeType's error header can be included again with these macros defined, and its list then
// expands into table rows. The include guard is undefined above for that reason; e is the enum
// name from the earlier inclusion and s its text.
#define FT_ERRORDEF(e, v, s) {e, s},
#define FT_ERROR_START_LIST {
#define FT_ERROR_END_LIST \
    { 0, nullptr }        \
    }
constexpr FtErrorText kFtErrors[] =
#include FT_ERRORS_H
    ;

std::string ft_error_text(FT_Error e) {
    for (const FtErrorText& entry : kFtErrors) {
        if (entry.code == e && entry.text != nullptr) return entry.text;
    }
    return "FreeType error " + std::to_string(e);
}

// A digit outline in em units, y pointing down, quadratic pieces raised to cubics.
struct Point {
    double x = 0, y = 0;
};
// A move or line uses p[0] only; a cubic keeps its two control points in p[0] and p[1] and its end
// in p[2]; a close uses none.
struct Segment {
    enum class Op : std::uint8_t { move, line, cubic, close } op;
    std::array<Point, 3> p{};
};
struct Glyph {
    std::vector<Segment> path;
    // The control box encloses the curve's control points too, so it may be larger than the ink
    // but never smaller.
    double left = 0, top = 0, right = 0, bottom = 0;  // control box
    bool even_odd = false;
};
using Digits = std::array<Glyph, 10>;

// Receives the callbacks of FT_Outline_Decompose and records them as segments. FreeType announces
// the start of a contour but not its end, so open_ remembers that a close is still owed: the next
// move_to() adds it, or take() for the last contour.
class OutlineSink {
  public:
    explicit OutlineSink(double units_per_em) : scale_(1.0 / units_per_em) {}

    // Moves the path out, so it is called once, after decomposition has finished.
    std::vector<Segment> take() {
        if (open_) path_.push_back({Segment::Op::close, {}});
        return std::move(path_);
    }

    static FT_Outline_Funcs funcs() {
        // Zero initialisation leaves shift and delta at 0, so points arrive in unchanged font
        // units.
        FT_Outline_Funcs f{};
        f.move_to = &OutlineSink::move_to;
        f.line_to = &OutlineSink::line_to;
        f.conic_to = &OutlineSink::conic_to;
        f.cubic_to = &OutlineSink::cubic_to;
        return f;
    }

  private:
    Point map(const FT_Vector* v) const {
        // Font y points up and image y points down, hence the minus sign. With 2048 units per em,
        // a point at y = 1024 becomes -0.5.
        return {static_cast<double>(v->x) * scale_, -static_cast<double>(v->y) * scale_};
    }
    static OutlineSink& self(void* user) { return *static_cast<OutlineSink*>(user); }

    static int move_to(const FT_Vector* to, void* user) {
        auto& s = self(user);
        if (s.open_) s.path_.push_back({Segment::Op::close, {}});
        // The callbacks keep current_ at the end of the last piece, because conic_to() needs the
        // start point and FreeType does not pass it.
        s.current_ = s.map(to);
        s.path_.push_back({Segment::Op::move, {s.current_}});
        s.open_ = true;
        return 0;
    }
    static int line_to(const FT_Vector* to, void* user) {
        auto& s = self(user);
        s.current_ = s.map(to);
        s.path_.push_back({Segment::Op::line, {s.current_}});
        return 0;
    }
    static int conic_to(const FT_Vector* control, const FT_Vector* to, void* user) {
        auto& s = self(user);
        const Point c = s.map(control), end = s.map(to), start = s.current_;
        // Each cubic control point lies two thirds of the way from an end to the quadratic control
        // point, which gives the same curve. With start 0, control 3 and end 6 on one axis, c1 is
        // 2 and c2 is 4.
        const Point c1{start.x + 2.0 / 3.0 * (c.x - start.x),
                       start.y + 2.0 / 3.0 * (c.y - start.y)};
        const Point c2{end.x + 2.0 / 3.0 * (c.x - end.x), end.y + 2.0 / 3.0 * (c.y - end.y)};
        s.current_ = end;
        s.path_.push_back({Segment::Op::cubic, {c1, c2, end}});
        return 0;
    }
    static int cubic_to(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
        auto& s = self(user);
        s.current_ = s.map(to);
        s.path_.push_back({Segment::Op::cubic, {s.map(c1), s.map(c2), s.current_}});
        return 0;
    }

    double scale_;
    std::vector<Segment> path_;
    Point current_;
    bool open_ = false;
};

struct FontFile {
    std::string path;
    int index = 0;
};

// fontconfig's choice for a bold sans-serif outline face.
std::optional<FontFile> find_sans_serif(std::string* error) {
    FcConfigPtr config(FcInitLoadConfigAndFonts());
    if (!config) return fail(error, "fontconfig cannot load its configuration");
    FcPatternPtr pattern(FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif:bold")));
    if (!pattern) return fail(error, "fontconfig cannot parse the font pattern");
    FcPatternAddBool(pattern.get(), FC_OUTLINE, FcTrue);
    // The configuration's substitutions and then the defaults must be applied before FcFontMatch,
    // which expects a completed pattern.
    FcConfigSubstitute(config.get(), pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());
    FcResult result = FcResultNoMatch;
    FcPatternPtr match(FcFontMatch(config.get(), pattern.get(), &result));
    FcChar8* file = nullptr;
    if (!match || FcPatternGetString(match.get(), FC_FILE, 0, &file) != FcResultMatch) {
        return fail(error, "fontconfig finds no sans-serif font");
    }
    int index = 0;
    if (FcPatternGetInteger(match.get(), FC_INDEX, 0, &index) != FcResultMatch) index = 0;
    // The file string belongs to match, so it is copied into FontFile before that pattern is
    // destroyed.
    return FontFile{reinterpret_cast<const char*>(file), index};
}

// All the FreeType work happens here, once: render() only replays the stored outlines, so
// threads never share a face.
std::optional<Digits> load_digits(FT_Library lib, const FontFile& file, std::string* error) {
    const std::string where = "cannot load font " + file.path + ": ";
    FT_Face raw = nullptr;
    if (FT_Error e = FT_New_Face(lib, file.path.c_str(), file.index, &raw)) {
        return fail(error, where + ft_error_text(e));
    }
    FtFace face(raw);
    // Also keeps zero out of the divisions by units_per_EM below.
    if (!FT_IS_SCALABLE(face) || face->units_per_EM == 0) {
        return fail(error, where + "not an outline font");
    }
    Digits digits;
    // One missing or unusable digit fails the whole font, so a returned Digits can draw any code
    // that passes code_problem().
    for (int d = 0; d < 10; ++d) {
        const std::string digit = "digit " + std::to_string(d) + ": ";
        const FT_UInt index = FT_Get_Char_Index(face.get(), '0' + d);
        if (index == 0) return fail(error, where + "no glyph for " + digit);
        // FT_LOAD_NO_SCALE gives raw font units, so no pixel size has to be set and no hinting
        // bends the shapes; the size is chosen in draw_code().
        if (FT_Error e = FT_Load_Glyph(face.get(), index, FT_LOAD_NO_SCALE)) {
            return fail(error, where + digit + ft_error_text(e));
        }
        // The face has one glyph slot, which the next load overwrites, so outline, box and flags
        // are copied within this pass.
        FT_GlyphSlot slot = face->glyph;
        if (slot->format != FT_GLYPH_FORMAT_OUTLINE || slot->outline.n_contours <= 0) {
            return fail(error, where + digit + "no outline");
        }
        OutlineSink sink(face->units_per_EM);
        const FT_Outline_Funcs funcs = OutlineSink::funcs();
        if (FT_Error e = FT_Outline_Decompose(&slot->outline, &funcs, &sink)) {
            return fail(error, where + digit + ft_error_text(e));
        }
        FT_BBox box;
        FT_Outline_Get_CBox(&slot->outline, &box);
        const double em = face->units_per_EM;
        Glyph& g = digits[d];
        g.path = sink.take();
        g.left = box.xMin / em;
        g.right = box.xMax / em;
        // Flipping y swaps the roles of the limits: with 2000 units per em, yMax = 1400 and yMin =
        // 0 give top = -0.7 and bottom = 0.
        g.top = -box.yMax / em;
        g.bottom = -box.yMin / em;
        g.even_odd = (slot->outline.flags & FT_OUTLINE_EVEN_ODD_FILL) != 0;
        if (g.right <= g.left || g.bottom <= g.top) return fail(error, where + digit + "empty");
    }
    return digits;
}

// Each draw changes the engine, so an instance must not be shared between threads; render() makes
// its own.
class Random {
  public:
    Random() : engine_(detail::seeded_engine()) {}
    double operator()(double lo, double hi) {
        return std::uniform_real_distribution<double>(lo, hi)(engine_);
    }
    int integer(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(engine_); }

  private:
    std::mt19937 engine_;
};

struct Colour {
    double r, g, b;
};
Colour light(Random& rnd) {
    return {rnd(0.84, 1.0), rnd(0.84, 1.0), rnd(0.84, 1.0)};
}
Colour dark(Random& rnd) {
    return {rnd(0.0, 0.42), rnd(0.0, 0.42), rnd(0.0, 0.42)};
}
// Noise stays clearly lighter than the digits, so a person reads the digits through it.
Colour mid(Random& rnd) {
    const double v = rnd(0.55, 0.72);
    // The extremes are 0.55 * 0.92 = 0.506 and 0.72 * 1.08 = 0.7776, which stay between the dark
    // range (up to 0.42) and the light one (from 0.84).
    return {v * rnd(0.92, 1.08), v * rnd(0.92, 1.08), v * rnd(0.92, 1.08)};
}
void set_colour(cairo_t* cr, Colour c) {
    cairo_set_source_rgb(cr, c.r, c.g, c.b);
}

void paint_background(cairo_t* cr, Random& rnd) {
    const double angle = rnd(0, 2 * std::numbers::pi);
    const double cx = kWidth / 2.0, cy = kHeight / 2.0, reach = kWidth / 2.0;
    // The gradient axis passes through the image centre at a random angle. Corners beyond its ends
    // take the end colour, since Cairo pads gradients by default.
    detail::Pattern gradient(
        cairo_pattern_create_linear(cx - std::cos(angle) * reach, cy - std::sin(angle) * reach,
                                    cx + std::cos(angle) * reach, cy + std::sin(angle) * reach));
    for (double offset : {0.0, 0.5, 1.0}) {
        const Colour c = light(rnd);
        cairo_pattern_add_color_stop_rgb(gradient.get(), offset, c.r, c.g, c.b);
    }
    // The context takes its own reference to the pattern, so the local handle may go at the end of
    // the function.
    cairo_set_source(cr, gradient.get());
    cairo_paint(cr);
}

void append_path(cairo_t* cr, const Glyph& g) {
    for (const Segment& s : g.path) {
        switch (s.op) {
            case Segment::Op::move:
                cairo_move_to(cr, s.p[0].x, s.p[0].y);
                break;
            case Segment::Op::line:
                cairo_line_to(cr, s.p[0].x, s.p[0].y);
                break;
            case Segment::Op::cubic:
                cairo_curve_to(cr, s.p[0].x, s.p[0].y, s.p[1].x, s.p[1].y, s.p[2].x, s.p[2].y);
                break;
            case Segment::Op::close:
                cairo_close_path(cr);
                break;
        }
    }
}

// Gives each digit its own cell, size, tilt, slant and colour. It needs a checked, non-empty code:
// the length is a divisor and the characters index digits.
void draw_code(cairo_t* cr, const Digits& digits, std::string_view code, Random& rnd) {
    constexpr double kMargin = 8, kInset = 3;  // the wave moves pixels by up to 2
    const double cell = (kWidth - 2 * kMargin) / static_cast<double>(code.size());
    // As large as the image allows: read at normal size, a small tilted 4 passed for a 1.
    const double em = std::min(cell * 1.4, 54.0);
    for (std::size_t i = 0; i < code.size(); ++i) {
        const Glyph& g = digits[code[i] - '0'];
        const double size = em * rnd(0.95, 1.05);
        cairo_matrix_t m;
        // Cairo's scale and translate act before what the matrix already holds, so a point meets
        // these steps in reverse: centre the box on the origin, scale, slant, rotate. Centring
        // first makes the digit turn about its own middle.
        cairo_matrix_init_rotate(&m, rnd(-14, 14) * std::numbers::pi / 180);
        cairo_matrix_t shear;
        cairo_matrix_init(&shear, 1, 0, rnd(-0.1, 0.1), 1, 0, 0);
        cairo_matrix_multiply(&m, &shear, &m);
        cairo_matrix_scale(&m, size * rnd(0.88, 1.02), size * rnd(0.96, 1.06));
        cairo_matrix_translate(&m, -(g.left + g.right) / 2, -(g.top + g.bottom) / 2);

        // Where the control box lands, so the glyph can be kept inside the image.
        double lo_x = 1e9, hi_x = -1e9, lo_y = 1e9, hi_y = -1e9;
        for (Point corner : {Point{g.left, g.top}, Point{g.right, g.top}, Point{g.left, g.bottom},
                             Point{g.right, g.bottom}}) {
            cairo_matrix_transform_point(&m, &corner.x, &corner.y);
            lo_x = std::min(lo_x, corner.x);
            hi_x = std::max(hi_x, corner.x);
            lo_y = std::min(lo_y, corner.y);
            hi_y = std::max(hi_y, corner.y);
        }
        const auto keep_inside = [](double want, double lo, double hi, double extent) {
            // lo and hi are the box edges relative to its centre, so min and max are the limits
            // for that centre. With lo = -20, hi = 20 and extent 60 they are 23 and 37, and a wish
            // of 40 becomes 37. When the box is too large, min exceeds max and the midpoint shares
            // the overflow between both sides.
            const double min = kInset - lo, max = extent - kInset - hi;
            return min <= max ? std::clamp(want, min, max) : (min + max) / 2;
        };
        const double want_x = kMargin + cell * (static_cast<double>(i) + 0.5) + rnd(-3, 3);
        const double want_y = kHeight / 2.0 + rnd(-4, 4);
        // Added straight to the offsets, the shift takes effect after the other transformations
        // and is therefore in image pixels.
        m.x0 += keep_inside(want_x, lo_x, hi_x, kWidth);
        m.y0 += keep_inside(want_y, lo_y, hi_y, kHeight);

        cairo_set_matrix(cr, &m);
        append_path(cr, g);
        // Cairo transforms points as they are added, so the path keeps its shape after the reset,
        // and the noise drawn later works in plain pixels.
        cairo_identity_matrix(cr);
        // The font decides how overlapping contours count; the wrong rule could fill the hole of a
        // 0 or open gaps where contours overlap.
        cairo_set_fill_rule(cr, g.even_odd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
        set_colour(cr, dark(rnd));
        cairo_fill(cr);
    }
    // Restores the default rule, as the last digit may have left even-odd set for the dots.
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
}

void draw_noise(cairo_t* cr, Random& rnd) {
    // Thin curves through the text band and a few dots, all lighter than the digits: they
    // break a naive outline trace, yet the eye separates them from the ink.
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    const int curves = rnd.integer(1, 2);
    for (int i = 0; i < curves; ++i) {
        // Curves may start left of the image and end right of it, so their ends are not always
        // visible.
        cairo_move_to(cr, rnd(-5, 20), rnd(12, 48));
        cairo_curve_to(cr, rnd(30, 80), rnd(0, kHeight), rnd(80, 130), rnd(0, kHeight),
                       rnd(140, kWidth + 5), rnd(12, 48));
        cairo_set_line_width(cr, rnd(1.0, 1.5));
        set_colour(cr, mid(rnd));
        cairo_stroke(cr);
    }
    const int dots = rnd.integer(20, 32);
    for (int i = 0; i < dots; ++i) {
        cairo_new_sub_path(cr);
        cairo_arc(cr, rnd(0, kWidth), rnd(0, kHeight), rnd(0.5, 1.2), 0, 2 * std::numbers::pi);
        set_colour(cr, mid(rnd));
        cairo_fill(cr);
    }
}

// Blend of two 32-bit pixels, weight w of b in 0..256, each byte on its own.
std::uint32_t mix(std::uint32_t a, std::uint32_t b, std::uint32_t w) {
    // Two bytes are blended per multiplication, each with 16 bits of room: 255 * 256 = 65280 still
    // fits, so nothing spills into its neighbour. For bytes 100 and 200 with w = 64, (100 * 192 +
    // 200 * 64) >> 8 is 125.
    const std::uint32_t rb = ((a & 0x00ff00ffu) * (256 - w) + (b & 0x00ff00ffu) * w) >> 8;
    // These bytes were moved down by 8 first, so their products already sit in the final position
    // and need only the mask.
    const std::uint32_t ag = ((a >> 8) & 0x00ff00ffu) * (256 - w) + ((b >> 8) & 0x00ff00ffu) * w;
    return (rb & 0x00ff00ffu) | (ag & 0xff00ff00u);
}

// Moves a line of pixels by a fraction of a pixel, repeating the edge pixel where it runs out.
template <std::size_t N>
void shift_line(std::array<std::uint32_t, N>& line, double shift) {
    // Reads come from a copy, because pixels already written would otherwise feed into later ones.
    const std::array<std::uint32_t, N> src = line;
    const double whole = std::floor(shift);
    // Floor keeps the fraction non-negative for shifts to either side: -0.25 gives whole = -1 and
    // w = 192, so a pixel takes a quarter of its left neighbour and three quarters of itself. A
    // tiny negative shift can round to w = 256, which mix() treats as all b.
    const auto w = static_cast<std::uint32_t>((shift - whole) * 256);
    const auto at = [&src](long p) {
        return src[static_cast<std::size_t>(std::clamp(p, 0L, static_cast<long>(N) - 1))];
    };
    for (std::size_t i = 0; i < N; ++i) {
        const long from = static_cast<long>(i) + static_cast<long>(whole);
        line[i] = mix(at(from), at(from + 1), w);
    }
}

// A light sine wave: rows slide sideways, then columns slide up and down.
void wave(cairo_surface_t* surface, Random& rnd) {
    unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    // Amplitude, period in pixels and phase for each direction. Amplitudes stay at or below 2,
    // under the kInset of 3 in draw_code(), so a digit kept within the inset is not pushed over
    // the edge; raising them means raising kInset.
    const double ax = rnd(1.0, 1.8), px = rnd(40, 70), fx = rnd(0, 2 * std::numbers::pi);
    const double ay = rnd(1.0, 2.0), py = rnd(60, 120), fy = rnd(0, 2 * std::numbers::pi);
    constexpr double tau = 2 * std::numbers::pi;

    std::array<std::uint32_t, kWidth> row;
    for (int y = 0; y < kHeight; ++y) {
        // Rows are found through stride, as Cairo may pad them beyond kWidth * 4 bytes.
        unsigned char* p = data + static_cast<std::ptrdiff_t>(y) * stride;
        std::memcpy(row.data(), p, sizeof(row));
        shift_line(row, ax * std::sin(tau * y / px + fx));
        std::memcpy(p, row.data(), sizeof(row));
    }
    std::array<std::uint32_t, kHeight> column;
    for (int x = 0; x < kWidth; ++x) {
        unsigned char* p = data + static_cast<std::ptrdiff_t>(x) * 4;
        // A column is not contiguous in memory, so it is gathered, shifted and written back. It
        // reads the rows already shifted, which combines both waves.
        for (int y = 0; y < kHeight; ++y) std::memcpy(&column[y], p + y * stride, 4);
        shift_line(column, ay * std::sin(tau * x / py + fy));
        for (int y = 0; y < kHeight; ++y) std::memcpy(p + y * stride, &column[y], 4);
    }
}

class FontRenderer final : public Renderer {
  public:
    FontRenderer(std::optional<Digits> digits, std::string font_error)
        : digits_(std::move(digits)), font_error_(std::move(font_error)) {}

    std::optional<std::string> render(std::string_view code, std::string* error) const override {
        // A font problem found in create() is reported here, on each call, before the code is
        // looked at.
        if (!digits_) return fail(error, font_error_);
        if (auto problem = detail::code_problem(code)) return fail(error, *problem);
        try {
            auto canvas = detail::make_canvas(error);
            if (!canvas) return std::nullopt;
            cairo_t* cr = canvas->cr.get();
            Random rnd;
            paint_background(cr, rnd);
            draw_code(cr, *digits_, code, rnd);
            draw_noise(cr, rnd);
            if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
                return fail(error, std::string("cannot draw captcha: ") +
                                       cairo_status_to_string(cairo_status(cr)));
            }
            // Cairo requires a flush before its pixels are touched directly and mark_dirty
            // afterwards. The wave must come last, since it bends the finished picture, noise
            // included.
            cairo_surface_flush(canvas->surface.get());
            wave(canvas->surface.get(), rnd);
            cairo_surface_mark_dirty(canvas->surface.get());
            return detail::encode_png(canvas->surface.get(), error);
        } catch (const std::exception& e) {
            return fail(error, std::string("cannot draw captcha: ") + e.what());
        }
    }

  private:
    std::optional<Digits> digits_;  // empty when the font could not be used
    std::string font_error_;
};

}  // namespace

// Returns null only when FreeType cannot start. A font that cannot be found or loaded still yields
// a renderer, whose render() fails with the stored message, and *error is left alone in that case.
std::unique_ptr<Renderer> Renderer::create(const fs::path& font_file, std::string* error) {
    FT_Library raw = nullptr;
    if (FT_Error e = FT_Init_FreeType(&raw)) {
        fail(error, "cannot start FreeType: " + ft_error_text(e));
        return nullptr;
    }
    FtLibrary lib(raw);
    std::string font_error;
    std::error_code ec;
    std::optional<FontFile> file;
    // With an error_code, exists() does not throw; a path that cannot be examined counts as absent
    // and fontconfig chooses. A file that exists but does not load is not replaced by fontconfig's
    // choice.
    if (!font_file.empty() && fs::exists(font_file, ec)) {
        file = FontFile{font_file.string(), 0};
    } else {
        file = find_sans_serif(&font_error);
    }
    std::optional<Digits> digits;
    if (file) digits = load_digits(lib.get(), *file, &font_error);
    return std::make_unique<FontRenderer>(std::move(digits), std::move(font_error));
}

}  // namespace tv::captcha
