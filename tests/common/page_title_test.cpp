// A page's own title, read from awkward markup: attributes, case, entities, line breaks,
// a "<titles>" look-alike, broken UTF-8, a title past the part that is read.
#include "common/page_title.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "common/temp_dir.hpp"

namespace tv::page_title {
namespace {

TEST(PageTitle, FromHtmlTable) {
    struct Case {
        std::string html;
        std::optional<std::string> title;
    };
    // Longer than the 100 characters that are kept, so its row shows the cut.
    const std::string long_title(150, 'a');
    // White space inside a title collapses to single spaces and is cut at both ends. References
    // are decoded, so &#x4E2D; and &#25991; give 中文, while the unknown &bogus; stays as written. A
    // title that is blank, unclosed or not valid UTF-8 counts as no title.
    for (const auto& c : std::vector<Case>{
             {"<html><head><title>分数练习</title></head></html>", "分数练习"},
             {"<TITLE lang=\"zh\">\n  第一课 \n 复习\t</TITLE>", "第一课 复习"},
             {"<title>A &amp; B &lt;3 &#x4E2D;&#25991; &nbsp;&bogus;</title>",
              "A & B <3 中文 &bogus;"},
             {"<titles>no</titles><title>yes</title>", "yes"},
             {"<title>   </title>", std::nullopt},
             {"<title>never closed", std::nullopt},
             {"<h1>no title</h1>", std::nullopt},
             {"<title>bad \xff\xfe bytes</title>", std::nullopt},
             {"<title>" + long_title + "</title>", std::string(100, 'a')},
             {"", std::nullopt},
         }) {
        EXPECT_EQ(from_html(c.html), c.title) << c.html;
    }
}

TEST(PageTitle, FileIsReadOnlyAtItsHead) {
    testing::TempDir dir;
    const auto page = dir.path() / "index.html";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before from_file opens it.
    std::ofstream(page) << "<title>小测验</title>";
    EXPECT_EQ(from_file(page), "小测验");

    const auto late = dir.path() / "late.html";
    std::ofstream(late) << std::string(20000, ' ') << "<title>too late</title>";
    EXPECT_EQ(from_file(late), std::nullopt);
    EXPECT_EQ(from_file(dir.path() / "missing.html"), std::nullopt);
}

TEST(PageTitle, PageNames) {
    EXPECT_TRUE(is_page_name("index.html"));
    EXPECT_TRUE(is_page_name("A.HTM"));
    EXPECT_FALSE(is_page_name("notes.txt"));
    // The extension needs a name before it, and the bare word "html" below has no dot at all.
    EXPECT_FALSE(is_page_name(".html"));
    EXPECT_FALSE(is_page_name("html"));
}

}  // namespace
}  // namespace tv::page_title
