// Pictures of the window: exact width, height scaled by the same factor and truncated,
// quiet null for a missing file, a log line for a broken one.
#include <gtest/gtest.h>

#include <fstream>

#include "common/log.hpp"
#include "core/gui/image_loader.hpp"
#include "core/gui/qr_image.hpp"
#include "gui/temp_resources.hpp"

namespace tv::gui {
namespace {

std::string printed() {
    std::string out;
    for (auto& p : log::drain()) out += p;
    return out;
}

TEST(LoadAndResizeImage, ScaledToTheWidthWithTruncatedHeight) {
    struct Case {
        int w, h, max_width;
        int want_w, want_h;
    };
    const Case cases[] = {
        {240, 240, 120, 120, 120},  // shrunk
        {100, 50, 120, 120, 60},    // smaller pictures are enlarged
        {300, 101, 120, 120, 40},   // 40.4 truncated
        {7, 3, 120, 120, 51},       // 51.43 truncated, not rounded
        {120, 90, 120, 120, 90},    // already the width
        {640, 479, 200, 200, 149},  // 149.69 truncated
    };
    TempResources res;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        res.picture("web/img/p.png", c.w, c.h);
        log::drain();
        auto img = load_and_resize_image(res.root, "web/img/p.png", c.max_width);
        ASSERT_TRUE(img.has_value());
        EXPECT_EQ(img->width(), c.want_w);
        EXPECT_EQ(img->height(), c.want_h);
        // The content is scaled, not cropped: red on the left, blue on the right.
        const QColor left = img->pixelColor(1, img->height() / 2);
        const QColor right = img->pixelColor(img->width() - 2, img->height() / 2);
        EXPECT_GT(left.red(), 200);
        EXPECT_LT(left.blue(), 60);
        EXPECT_GT(right.blue(), 200);
        EXPECT_LT(right.red(), 60);
        EXPECT_EQ(printed(), "");
    }
}

TEST(LoadAndResizeImage, MissingIsQuietBrokenIsLogged) {
    TempResources res;
    log::drain();
    EXPECT_FALSE(load_and_resize_image(res.root, "web/img/k.png").has_value());
    EXPECT_FALSE(load_and_resize_image(res.root, "web/img").has_value());  // a folder
    EXPECT_EQ(printed(), "");

    std::ofstream(res.root / "web/img/bad.png", std::ios::binary) << "not a picture at all";
    EXPECT_FALSE(load_and_resize_image(res.root, "web/img/bad.png").has_value());
    EXPECT_EQ(printed().rfind("❌ 加载图片 web/img/bad.png 失败: ", 0), 0u);

    // So flat that its height truncates to nothing at 120 pixels wide.
    res.picture("web/img/flat.png", 1000, 1);
    EXPECT_FALSE(load_and_resize_image(res.root, "web/img/flat.png").has_value());
    EXPECT_EQ(printed().rfind("❌ 加载图片 web/img/flat.png 失败: ", 0), 0u);
}

TEST(QrImage, WholePixelModulesWithAWhiteQuietZone) {
    auto img = qr_image("http://192.168.1.20:8080", 132);
    ASSERT_TRUE(img.has_value());
    EXPECT_EQ(img->width(), img->height());
    // 25 modules + 2 x 4 quiet = 33 modules; 132 / 33 = 4 pixels each.
    EXPECT_EQ(img->width() % 33, 0);
    const int scale = img->width() / 33;
    EXPECT_EQ(scale, 4);
    for (int i = 0; i < 4 * scale; ++i) {
        EXPECT_EQ(qGray(img->pixel(i, i)), 255) << "quiet zone at " << i;
        EXPECT_EQ(qGray(img->pixel(img->width() - 1 - i, i)), 255);
    }
    // The top-left finder starts right after the quiet zone.
    EXPECT_EQ(qGray(img->pixel(4 * scale, 4 * scale)), 0);
    EXPECT_EQ(qGray(img->pixel(5 * scale + 1, 5 * scale + 1)), 255);  // its light ring
    EXPECT_EQ(qGray(img->pixel(7 * scale, 7 * scale)), 0);            // its centre
    EXPECT_FALSE(qr_image(std::string(3000, 'x'), 132).has_value());
}

}  // namespace
}  // namespace tv::gui
