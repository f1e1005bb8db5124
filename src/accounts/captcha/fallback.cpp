// The plain captcha: needs neither FreeType nor fontconfig, so it still works when fonts do not.
#include <algorithm>
#include <array>
#include <exception>
#include <random>
#include <string_view>

#include "accounts/captcha/image.hpp"
#include "accounts/captcha/renderer.hpp"

namespace tv::captcha {
namespace {

constexpr int kCols = 5;
constexpr int kRows = 7;
constexpr int kAdvance = kCols + 1;  // one blank column between glyphs
constexpr int kScale = 4;            // image pixels per bitmap cell

using Bitmap = std::array<std::string_view, kRows>;
// Indexed as digit, row, column, with '#' for ink; each string must be kCols characters long,
// because lit() reads it without a bounds check.
constexpr std::array<Bitmap, 10> kDigits = {{
    {".###.", "#...#", "#..##", "#.#.#", "##..#", "#...#", ".###."},
    {"..#..", ".##..", "..#..", "..#..", "..#..", "..#..", ".###."},
    {".###.", "#...#", "....#", "...#.", "..#..", ".#...", "#####"},
    {"#####", "...#.", "..#..", "...#.", "....#", "#...#", ".###."},
    {"...#.", "..##.", ".#.#.", "#..#.", "#####", "...#.", "...#."},
    {"#####", "#....", "####.", "....#", "....#", "#...#", ".###."},
    {"..##.", ".#...", "#....", "####.", "#...#", "#...#", ".###."},
    {"#####", "....#", "...#.", "..#..", ".#...", ".#...", ".#..."},
    {".###.", "#...#", "#...#", ".###.", "#...#", "#...#", ".###."},
    {".###.", "#...#", "#...#", ".####", "....#", "...#.", ".##.."},
}};

// The digit must be '0' to '9', as it indexes the table directly; render_fallback_png() makes sure
// of this through code_problem() before drawing.
bool lit(char digit, int col, int row) {
    return kDigits[digit - '0'][row][col] == '#';
}

// Works in two passes over the same cells: the first finds the bounds of the ink, the second adds
// one square per lit cell.
void draw_text(cairo_t* cr, std::string_view code) {
    // Centre the ink, not the cells: a leading "1" has blank columns that must not count.
    const int cells = static_cast<int>(code.size()) * kAdvance - 1;
    // The bounds start inside out, so the first lit cell sets them. Four digits span 4 * 6 - 1 =
    // 23 cells, and no column index reaches 23.
    int left = cells, right = -1, top = kRows, bottom = -1;
    for (std::size_t i = 0; i < code.size(); ++i) {
        for (int row = 0; row < kRows; ++row) {
            for (int col = 0; col < kCols; ++col) {
                if (!lit(code[i], col, row)) continue;
                const int x = static_cast<int>(i) * kAdvance + col;
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, row);
                bottom = std::max(bottom, row);
            }
        }
    }
    const int width = (right - left + 1) * kScale;
    const int height = (bottom - top + 1) * kScale;
    // Subtracting left and top moves the first inked cell, not cell 0, to the centred position.
    // For the code "1" the ink covers columns 1 to 3, so width is 3 * 4 = 12 and the origin lies
    // one cell (4 pixels) further left than the ink.
    const int origin_x = (kWidth - width) / 2 - left * kScale;
    const int origin_y = (kHeight - height) / 2 - top * kScale;

    cairo_set_source_rgb(cr, 0, 0, 0);
    for (std::size_t i = 0; i < code.size(); ++i) {
        for (int row = 0; row < kRows; ++row) {
            for (int col = 0; col < kCols; ++col) {
                if (!lit(code[i], col, row)) continue;
                const int x = origin_x + (static_cast<int>(i) * kAdvance + col) * kScale;
                cairo_rectangle(cr, x, origin_y + row * kScale, kScale, kScale);
            }
        }
    }
    // The squares form one path and are filled together in black.
    cairo_fill(cr);
}

}  // namespace

// Checks the code first, then draws white ground, black digits and three grey lines, in that
// order, so the lines cross the digits. Failures, including exceptions, come back as nullopt with
// a message in *error.
std::optional<std::string> render_fallback_png(std::string_view code, std::string* error) {
    if (auto problem = detail::code_problem(code)) return detail::fail(error, *problem);
    try {
        auto canvas = detail::make_canvas(error);
        if (!canvas) return std::nullopt;
        cairo_t* cr = canvas->cr.get();
        // Hard edges: every pixel is exactly white, black or grey.
        cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        draw_text(cr, code);

        auto rng = detail::seeded_engine();
        // Both ends of the ranges are included, so an endpoint may lie on the far border of the
        // image.
        std::uniform_int_distribution<int> along_x(0, kWidth);
        std::uniform_int_distribution<int> along_y(0, kHeight);
        cairo_set_source_rgb(cr, 128 / 255.0, 128 / 255.0, 128 / 255.0);
        cairo_set_line_width(cr, 1);
        for (int i = 0; i < 3; ++i) {
            const int x0 = along_x(rng), y0 = along_y(rng);
            const int x1 = along_x(rng), y1 = along_y(rng);
            cairo_move_to(cr, x0, y0);
            cairo_line_to(cr, x1, y1);
            cairo_stroke(cr);
        }
        // A Cairo context keeps its first error and ignores later drawing, so one check here
        // covers the calls above.
        if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
            return detail::fail(error, std::string("cannot draw captcha: ") +
                                           cairo_status_to_string(cairo_status(cr)));
        }
        cairo_surface_flush(canvas->surface.get());
        return detail::encode_png(canvas->surface.get(), error);
    } catch (const std::exception& e) {
        return detail::fail(error, std::string("cannot draw captcha: ") + e.what());
    }
}

}  // namespace tv::captcha
