/*
 * Drives the two captcha painters, Renderer::render and render_fallback_png, and judges what they
 * return by its pixels. A PNG string first has its header bytes checked by expect_png_160x60, then
 * decode turns it into Pixels through cairo's stream reader, and the tests count, bound or compare
 * those pixels by colour or luminance. Output differs from call to call, so the tests state limits
 * that have to hold for whichever image comes out, not one expected picture. A failed decode gives
 * an empty Pixels, so size checks come before pixel checks where a test relies on them.
 */
#include "accounts/captcha/renderer.hpp"

// The suite has no cairo include path of its own; Debian also installs the header here.
#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/temp_dir.hpp"

namespace {

namespace captcha = tv::captcha;

// The view's length stops before the terminator, giving the 8 bytes that the comparisons below
// take from the start of a file.
constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";

// The cast to unsigned char matters where char is signed: a byte such as 0xA0 would otherwise
// widen to a negative number and fill the upper bits. The bytes 00 00 00 A0 give 160. There is no
// bounds check, so the caller must know that at + 4 lies within the string.
std::uint32_t big_endian(const std::string& s, std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
    return v;
}

// Checks the signature and the IHDR chunk, which PNG requires to come first.
void expect_png_160x60(const std::string& png) {
    // 33 bytes are the 8 of the signature plus a whole IHDR chunk: 4 length, 4 type, 13 data and 4
    // checksum. This also covers the reads below, which end at byte 23. A failed ASSERT leaves
    // just this helper; the calling test carries on.
    ASSERT_GE(png.size(), 33u);
    EXPECT_EQ(png.substr(0, 8), kPngSignature);
    EXPECT_EQ(big_endian(png, 8), 13u);  // IHDR data length
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    EXPECT_EQ(big_endian(png, 16), 160u);
    EXPECT_EQ(big_endian(png, 20), 60u);
}

// A filled value holds width * height entries in rgb. The default, 0 by 0 with no pixels, is what
// decode returns on failure. at() checks no range, so x and y must be inside the image.
struct Pixels {
    int width = 0, height = 0;
    std::vector<std::uint32_t> rgb;  // 0xRRGGBB, row by row
    std::uint32_t at(int x, int y) const { return rgb[static_cast<std::size_t>(y * width + x)]; }
};

// The unread tail of a PNG. It is a view, so the string behind it must outlive the decoding.
struct Reader {
    std::string_view rest;
};

// Cairo calls this repeatedly for the next length bytes. A request is met in full or refused: a
// truncated PNG ends in a read error, which cairo turns into an error surface, and no partial data
// is passed on.
cairo_status_t read_bytes(void* closure, unsigned char* data, unsigned int length) {
    auto* r = static_cast<Reader*>(closure);
    if (r->rest.size() < length) return CAIRO_STATUS_READ_ERROR;
    std::copy_n(r->rest.data(), length, data);
    r->rest.remove_prefix(length);
    return CAIRO_STATUS_SUCCESS;
}

Pixels decode(const std::string& png) {
    Reader reader{png};
    // Cairo reports failure through a surface in an error state and not a null pointer, so asking
    // for the status is valid either way. The deleter releases the surface on the early return
    // too.
    std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(
        cairo_image_surface_create_from_png_stream(read_bytes, &reader), cairo_surface_destroy);
    Pixels out;
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return out;
    cairo_surface_flush(surface.get());
    out.width = cairo_image_surface_get_width(surface.get());
    out.height = cairo_image_surface_get_height(surface.get());
    // Rows may be padded, so the next row starts stride bytes on, not width * 4.
    const int stride = cairo_image_surface_get_stride(surface.get());
    const unsigned char* data = cairo_image_surface_get_data(surface.get());
    for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x) {
            std::uint32_t p = 0;
            // Cairo's 32-bit formats keep a pixel as one word in the machine's byte order. Copying
            // the four bytes into a word preserves that order without an aliasing or alignment
            // problem, and the mask on the next line drops the top byte, which is not colour.
            std::copy_n(data + y * stride + x * 4, 4, reinterpret_cast<unsigned char*>(&p));
            out.rgb.push_back(p & 0xffffffu);
        }
    }
    return out;
}

// The weights add up to 1000, so the result stays within 0 to 255, rounded down: white gives 255,
// and 0x808080 gives 128.
int luminance(std::uint32_t rgb) {
    return static_cast<int>(
        (((rgb >> 16) & 0xff) * 299 + ((rgb >> 8) & 0xff) * 587 + (rgb & 0xff) * 114) / 1000);
}

// An ASSERT needs a function returning void, so this one can just record the failure with its
// error text. Callers repeat the null check as an ASSERT to stop before they dereference the
// pointer.
std::unique_ptr<captcha::Renderer> system_font_renderer() {
    std::string error;
    auto renderer = captcha::Renderer::create("", &error);
    EXPECT_NE(renderer, nullptr) << error;
    return renderer;
}

TEST(CaptchaRender, DrawsDarkCodeOnLightBackgroundAsPng160x60) {
    auto renderer = system_font_renderer();
    ASSERT_NE(renderer, nullptr);
    // Covers leading zeros, repeated digits and the lengths 1, 4 and 6. Seven digits are refused,
    // as RefusesCodesItCannotDraw shows.
    for (const char* code : {"0000", "0007", "0123", "4821", "9999", "1", "123456"}) {
        SCOPED_TRACE(code);
        std::string error;
        const auto png = renderer->render(code, &error);
        ASSERT_TRUE(png.has_value()) << error;
        expect_png_160x60(*png);
        const Pixels img = decode(*png);
        ASSERT_EQ(img.width, 160);
        ASSERT_EQ(img.height, 60);
        // Pixels from 110 to 190 count as neither dark nor light, so blended glyph edges and
        // mid-tone noise do not upset either total.
        const auto dark = std::count_if(img.rgb.begin(), img.rgb.end(),
                                        [](std::uint32_t p) { return luminance(p) < 110; });
        const auto light = std::count_if(img.rgb.begin(), img.rgb.end(),
                                         [](std::uint32_t p) { return luminance(p) > 190; });
        // Ink of even one glyph plus the noise, yet mostly background.
        EXPECT_GT(dark, 150);
        // Of 160 * 60 = 9600 pixels, more than 5760 must be light. The cast keeps the comparison
        // between signed types.
        EXPECT_GT(light, static_cast<long>(img.rgb.size()) * 6 / 10);
    }
}

// Read at normal size on a classroom screen: a digit fills most of the image's height, and
// nothing but the digits is as dark as they are, so one digit's ink is all the dark there is.
TEST(CaptchaRender, DigitsAreLargeAndTheNoiseLighterThanThem) {
    auto renderer = system_font_renderer();
    ASSERT_NE(renderer, nullptr);
    for (const char* code : {"1", "4", "8"}) {
        // Two renders of one code differ, so a single image would prove little; the limits have to
        // hold in ten of them.
        for (int round = 0; round < 10; ++round) {
            SCOPED_TRACE(std::string(code) + " #" + std::to_string(round));
            const auto png = renderer->render(code);
            ASSERT_TRUE(png.has_value());
            const Pixels img = decode(*png);
            // The bounds start inside out, so the first dark pixel sets all four. With no dark
            // pixel in a 60-row image, bottom - top is -1 - 60 = -61, and the height check below
            // fails as it should.
            int left = img.width, right = -1, top = img.height, bottom = -1;
            for (int y = 0; y < img.height; ++y) {
                for (int x = 0; x < img.width; ++x) {
                    // Ink channels stay at or below 0.42 (luminance 107 at most) and noise
                    // at or above 0.5 (luminance 129 at least): the cut lies between them.
                    if (luminance(img.at(x, y)) >= 118) continue;
                    left = std::min(left, x);
                    right = std::max(right, x);
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
            }
            // These are distances between the outermost pixels, one less than the pixel count: at
            // least 35 rows of the 60, and at most 53 columns.
            EXPECT_GE(bottom - top, 34) << "the digit is small";
            EXPECT_LE(right - left, 52) << "something beside the digit is as dark as it";
        }
    }
}

TEST(CaptchaRender, SameCodeTwiceGivesDifferentImages) {
    auto renderer = system_font_renderer();
    ASSERT_NE(renderer, nullptr);
    const auto a = renderer->render("5090");
    const auto b = renderer->render("5090");
    ASSERT_TRUE(a && b);
    // Compares decoded pixels, so a mere difference in PNG encoding would not count. Two failed
    // decodes would be equal and fail here.
    EXPECT_NE(decode(*a).rgb, decode(*b).rgb);
}

TEST(CaptchaRender, RefusesCodesItCannotDraw) {
    auto renderer = system_font_renderer();
    ASSERT_NE(renderer, nullptr);
    // One case each for no digits, a letter, too many digits, a space and a sign. Both painters
    // have to refuse the same inputs.
    for (const char* code : {"", "12a4", "1234567", "12 4", "-123"}) {
        SCOPED_TRACE(code);
        std::string error;
        EXPECT_FALSE(renderer->render(code, &error).has_value());
        EXPECT_FALSE(error.empty());
        // Without clearing, the first painter's message would satisfy the check on the second.
        error.clear();
        EXPECT_FALSE(captcha::render_fallback_png(code, &error).has_value());
        EXPECT_FALSE(error.empty());
    }
}

TEST(CaptchaRender, FontFileChoice) {
    tv::testing::TempDir dir;
    {
        // Each unnamed stream closes at the end of its statement, so the contents are on disk
        // before a renderer opens the file. The cut header gives its length of 12 explicitly
        // because its first byte is zero and would end a plain C string.
        std::ofstream(dir.path() / "arial.ttf", std::ios::binary)
            << "this is not a font, just some bytes \x01\x02\x03";
        std::ofstream(dir.path() / "empty.ttf", std::ios::binary);
        // A real font header with the tables cut off.
        std::ofstream(dir.path() / "cut.ttf", std::ios::binary)
            << std::string("\x00\x01\x00\x00\x00\x10\x01\x00\x00\x04\x00\x00", 12);
        std::filesystem::create_directory(dir.path() / "folder.ttf");
    }
    struct Case {
        std::string file;
        bool draws;
    };
    const std::vector<Case> cases = {
        {"arial.ttf", false},  {"empty.ttf", false},  {"cut.ttf", false},
        {"folder.ttf", false}, {"missing.ttf", true},  // fontconfig steps in
    };
    // Creation succeeds for every path here, and a bad font shows up at render. A file that exists
    // but cannot be used is an error, while a path with nothing behind it still draws.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        std::string error;
        auto renderer = captcha::Renderer::create(dir.path() / c.file, &error);
        ASSERT_NE(renderer, nullptr) << error;
        error.clear();
        const auto png = renderer->render("0420", &error);
        EXPECT_EQ(png.has_value(), c.draws) << error;
        if (png) expect_png_160x60(*png);
        if (!c.draws) {
            EXPECT_FALSE(error.empty());
        }
    }
}

TEST(CaptchaRender, ManyThreadsAtOnce) {
    auto renderer = system_font_renderer();
    ASSERT_NE(renderer, nullptr);
    constexpr int kThreads = 8, kEach = 50;
    std::atomic<int> good{0};
    std::vector<std::string> first(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                // Gives each call its own four-digit code, from 1000 up to 1000 + 7 * 50 + 49 =
                // 1399.
                const std::string code = std::to_string(1000 + t * kEach + i);
                const auto png = renderer->render(code);
                if (!png || png->compare(0, 8, kPngSignature) != 0) continue;
                // The vector already has its full size and each thread writes just its own slot,
                // so no lock is needed. A slot left empty by a failed render decodes to width 0
                // and fails after the join.
                if (i == 0) first[t] = *png;
                ++good;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(good.load(), kThreads * kEach);
    for (const auto& png : first) {
        const Pixels img = decode(png);
        EXPECT_EQ(img.width, 160);
        EXPECT_EQ(img.height, 60);
    }
}

constexpr std::uint32_t kWhite = 0xffffff, kBlack = 0x000000, kGrey = 0x808080;

TEST(CaptchaFallback, PlainCodeCentredWithGreyLines) {
    for (const char* code : {"0000", "1111", "1234", "0789", "4", "777777"}) {
        SCOPED_TRACE(code);
        // The text is fixed and the lines vary, so the union of black over a few images is the
        // whole text even where one image's line covers part of it.
        constexpr int kImages = 6;
        std::vector<Pixels> images;
        for (int i = 0; i < kImages; ++i) {
            std::string error;
            const auto png = captcha::render_fallback_png(code, &error);
            ASSERT_TRUE(png.has_value()) << error;
            expect_png_160x60(*png);
            images.push_back(decode(*png));
            ASSERT_EQ(images.back().width, 160);
            ASSERT_EQ(images.back().height, 60);
        }
        std::vector<bool> ink(160 * 60, false);
        bool any_grey = false;
        for (const Pixels& img : images) {
            for (std::size_t i = 0; i < img.rgb.size(); ++i) {
                const std::uint32_t p = img.rgb[i];
                // Exactly three colours are allowed, so any smoothing of glyph or line edges would
                // fail.
                ASSERT_TRUE(p == kWhite || p == kBlack || p == kGrey) << std::hex << p;
                if (p == kBlack) ink[i] = true;
                any_grey = any_grey || p == kGrey;
            }
        }
        EXPECT_TRUE(any_grey);
        // Every image shows the same text: where it is not black, a grey line crossed it.
        for (const Pixels& img : images) {
            for (std::size_t i = 0; i < ink.size(); ++i) {
                if (ink[i]) {
                    EXPECT_NE(img.rgb[i], kWhite) << "pixel " << i;
                }
            }
        }
        int left = 160, right = -1, top = 60, bottom = -1;
        for (int y = 0; y < 60; ++y) {
            for (int x = 0; x < 160; ++x) {
                if (!ink[static_cast<std::size_t>(y * 160 + x)]) continue;
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
        // With no ink at all, right is -1 and left is 160; stopping here avoids checking a
        // meaningless box.
        ASSERT_GE(right, left);
        const int width = right - left + 1, height = bottom - top + 1;
        // Integer division puts the odd spare pixel on the right or at the bottom: a text 41 wide
        // starts at (160 - 41) / 2 = 59 and leaves 60 after it.
        EXPECT_EQ(left, (160 - width) / 2);
        EXPECT_EQ(top, (60 - height) / 2);
        EXPECT_GE(height, 20);  // big enough to read
    }
}

TEST(CaptchaFallback, LinesDifferBetweenImages) {
    std::set<std::string> seen;
    for (int i = 0; i < 5; ++i) {
        const auto png = captcha::render_fallback_png("3141");
        ASSERT_TRUE(png.has_value());
        seen.insert(*png);
    }
    // Two distinct files among five are enough, so an occasional repeat does not fail the test.
    EXPECT_GT(seen.size(), 1u);
}

}  // namespace
