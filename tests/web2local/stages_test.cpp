// The text stages of a conversion on documents in memory (no fetch).
#include <gtest/gtest.h>
#include <stdlib.h>

#include "common/crypto.hpp"
#include "common/log.hpp"
#include "web2local/web_page_processor.hpp"

namespace tv::web2local {
namespace {

// Every test works in its own temporary directory. All processors that make creates in a test
// write to the same log_, so logged also finds lines from earlier processors of that test.
class StagesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = "/tmp/tv_w2l_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
        log::drain();
    }
    // Returns a processor that has fetched nothing. Tests put a document into html and call single
    // stages on it, so the address given here is never contacted by them.
    std::unique_ptr<WebPageProcessor> make(ConvertOptions options = {}) {
        return std::make_unique<WebPageProcessor>("http://example.test/", dir_ / "out", dir_,
                                                  options, ConvertContext{}, log_);
    }
    // Matches part of a line, so a check can stop before a count that it doesn't want to fix.
    bool logged(const std::string& needle) const {
        for (const auto& l : log_.lines())
            if (l.find(needle) != std::string::npos) return true;
        return false;
    }
    std::filesystem::path dir_;
    ConversionLog log_;
};

// The rows also mark how far each rule reaches. White space after a removed element can go with
// it. The _bm_ script goes from a plain script tag but stays when the tag has an attribute such as
// defer. A "saved from url" comment stays only without a space after the opening dashes, and a
// comment that contains a doctype stays. For hidden audio only the start tag goes. Five line
// breaks shrink to two.
TEST_F(StagesTest, CleanupRemovesTrackingLeftovers) {
    struct Row {
        std::string in;
        std::string out;
    } rows[] = {
        {"<p>a</p><span style=\"display: none\"></span>\n<p>b</p>", "<p>a</p><p>b</p>"},
        {"x<div style=\"position: absolute; left: -9999px\">hidden</div>y", "xy"},
        {"x<template id=\"metadata-1\"><b>m</b></template>\ny", "xy"},
        {"x<script type=\"application/ld+json\">{}</script>y", "xy"},
        {"x<script type=\"application/json\" id=a>{}</script>y", "xy"},
        {"x<script>var _bm_x=1;</script>y", "xy"},
        {"x<script>// TODO: later\nrun()</script>y", "xy"},
        {"x<script defer>var _bm_x=1;</script>y", "x<script defer>var _bm_x=1;</script>y"},
        {"x<noscript>enable js</noscript>y", "xy"},
        {"x<meta name=\"build-id\" content=\"1\">y", "xy"},
        {"x<link rel=\"dns-prefetch\" href=\"//a\">y", "xy"},
        {"x<img src=\"[unsafe-url-removed]\">y", "xy"},
        {"x<!-- note -->y", "xy"},
        {"x<!-- saved from url=(0014)about:internet -->y", "xy"},
        {"x<!--saved from url=(0014)about:internet -->y",
         "x<!--saved from url=(0014)about:internet -->y"},
        {"<!-- <!DOCTYPE html> -->x", "<!-- <!DOCTYPE html> -->x"},
        {"<audio class=\"hidden\"><source src=a.mp3></audio>", "<source src=a.mp3></audio>"},
        {"a\n\n\n\n\nb", "a\n\nb"},
    };
    // A new processor for each row keeps state left by one document from affecting the next.
    for (const Row& r : rows) {
        auto p = make();
        p->html = r.in;
        p->cleanup();
        EXPECT_EQ(p->html, r.out) << r.in;
    }
    EXPECT_TRUE(logged("  [清理] 移除 "));
}

TEST_F(StagesTest, CleanupOptions) {
    ConvertOptions keep;
    // The same input loses its audio start tag under the default options, as the table above
    // shows.
    keep.keep_audio = true;
    auto p = make(keep);
    p->html = "<audio class=\"hidden\"><source src=a.mp3></audio>";
    p->cleanup();
    EXPECT_EQ(p->html, "<audio class=\"hidden\"><source src=a.mp3></audio>");

    ConvertOptions skip;
    skip.no_clean = true;
    p = make(skip);
    // Holds two things that cleanup would otherwise change, the run of line breaks and the
    // noscript element, so an unchanged result shows that the whole stage was skipped.
    p->html = "a\n\n\n\nb<noscript>x</noscript>";
    p->cleanup();
    EXPECT_EQ(p->html, "a\n\n\n\nb<noscript>x</noscript>");
    EXPECT_TRUE(logged("  [清理] 已跳过"));
}

TEST_F(StagesTest, BeautifyCompletesTheSkeleton) {
    auto p = make();
    // A bare fragment: the outer white space is trimmed, the missing html, head and body are
    // added, and the title falls back to WebPage because there is no heading.
    p->html = "  <p>hello</p>\n";
    p->beautify_html();
    EXPECT_EQ(p->html,
              "<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n<title>WebPage</title>\n<meta "
              "charset=\"utf-8\">\n"
              "<meta name=\"viewport\" content=\"width=device-width, "
              "initial-scale=1.0\">\n</head>\n<body>\n"
              "<p>hello</p>\n</body>\n</html>");

    // With an h1 present, its trimmed text becomes the title instead of the fallback.
    p->html = "<h1 class=t> Quiz 1 </h1>";
    p->beautify_html();
    EXPECT_NE(p->html.find("<head>\n<title>Quiz 1</title>"), std::string::npos) << p->html;

    // The mixed-case spelling isn't taken for a doctype, so the standard one is put in front and
    // the page's own stays behind it.
    p->html = "<!Doctype html><html><head><title>t</title></head><body></body></html>";
    p->beautify_html();
    EXPECT_TRUE(p->html.starts_with("<!DOCTYPE html>\n<!Doctype html>")) << p->html;

    // A header element counts as "<head": the title goes after its start tag.
    p->html = "<!DOCTYPE html><html><body><header id=h>top</header></body></html>";
    p->beautify_html();
    EXPECT_NE(p->html.find("<header id=h>\n<title>WebPage</title>"), std::string::npos) << p->html;
}

TEST_F(StagesTest, StyleSheetLinkPlacement) {
    auto p = make();
    // Without a head element the link goes directly before the body tag.
    p->html = "<html><body><p>x</p></body></html>";
    p->_add_css_reference();
    // restore_own_tags has to run before the comparison. Until then the stage can tell the link it
    // added from one the page brought along, which the last case here depends on.
    p->restore_own_tags();
    EXPECT_EQ(p->html,
              "<html><link rel=\"stylesheet\" href=\"style.css\">\n<body><p>x</p></body></html>");
    // The closing head tag is found in any letter case and keeps its spelling.
    p->html = "<head><title>t</title></HEAD><body></body>";
    p->_add_css_reference();
    p->_add_css_reference();  // already there: no second link
    p->restore_own_tags();
    EXPECT_EQ(
        p->html,
        "<head><title>t</title><link rel=\"stylesheet\" href=\"style.css\">\n</HEAD><body></body>");
    // The page's own link to a file called style.css is not ours: the combined styles are
    // still linked.
    p->html = "<head><link rel=\"stylesheet\" href=\"style.css\"></head><body></body>";
    p->_add_css_reference();
    p->restore_own_tags();
    EXPECT_EQ(p->html,
              "<head><link rel=\"stylesheet\" href=\"style.css\"><link rel=\"stylesheet\" "
              "href=\"style.css\">\n</head><body></body>");
}

TEST_F(StagesTest, StyleBlocksAreExtractedAndTrackingRulesDropped) {
    auto p = make();
    p->html = "<p>no styles</p>";
    p->_extract_css();
    EXPECT_TRUE(p->css_blocks.empty());
    EXPECT_TRUE(logged("  [CSS] 提取 0 个样式块"));

    // Four style elements give three blocks: the empty one is removed from the page but yields
    // nothing.
    p->html =
        "<style>  body{color:red}  </style><p>x</p><STYLE media=print></STYLE>"
        "<style>._bm_1a2b{display:none}</style><style>@media (x){.a{opacity:0}}</style>";
    p->_extract_css();
    EXPECT_EQ(p->html, "<p>x</p>");
    ASSERT_EQ(p->css_blocks.size(), 3u);
    p->_clean_css_content();
    // The block with the _bm_ rule becomes empty and is dropped. In the @media block the match
    // runs from the start to the first closing brace, so only the outer brace is left as a block
    // of its own.
    EXPECT_EQ(p->css_blocks, (std::vector<std::string>{"body{color:red}", "}"}));
    EXPECT_TRUE(logged("  [CSS] 清理跟踪样式: 移除 "));
}

TEST_F(StagesTest, InlineScriptsBecomeOneAppJsReference) {
    ConvertOptions o;
    o.extract_inline = true;
    auto p = make(o);
    // Three scripts here have inline code to move: var a=1, b() and c(). The first is replaced by
    // the app.js reference, so the code still loads ahead of lib.js, and the other two disappear.
    // The script with a src, the JSON data and the empty script stay where they are.
    p->html =
        "<head><script>var a=1;</script><script src=\"lib.js\"></script></head>"
        "<body><script type=\"application/json\">{\"k\":1}</script><script> b(); </script>"
        "<script>c()</script><script></script></body>";
    p->_extract_js();
    p->restore_own_tags();
    EXPECT_EQ(p->html,
              "<head><script src=\"app.js\"></script><script src=\"lib.js\"></script></head>"
              "<body><script type=\"application/json\">{\"k\":1}</script><script></script></body>");
    ASSERT_TRUE(p->_js_content);
    // The bodies are trimmed and joined in page order, with a blank line between them, below a
    // fixed header.
    EXPECT_EQ(*p->_js_content,
              "/**\n * App logic - extracted from original page\n */\n\nvar a=1;\n\nb();\n\nc()");

    // A script mentioning "module" early is copied and also stays in the page.
    p = make(o);
    p->html = "<script>/* module loader */ go();</script>";
    p->_extract_js();
    EXPECT_EQ(p->html, "<script>/* module loader */ go();</script>");
    EXPECT_NE(p->_js_content->find("go();"), std::string::npos);

    // All empty: nothing changes, no app.js.
    p = make(o);
    p->html = "<script> </script><script></script>";
    p->_extract_js();
    EXPECT_EQ(p->html, "<script> </script><script></script>");
    EXPECT_FALSE(p->_js_content);
}

TEST_F(StagesTest, EmbeddedImagesAreCopiedOut) {
    // The eight bytes are the PNG signature; the text after it is no real image data, so only the
    // signature can identify the type.
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "rest";
    const std::string b64 = crypto::base64_encode(png);
    auto p = make();
    // The first two images are identical PNG data labelled as JPEG, the third has an unquoted src,
    // and the fourth isn't valid base64.
    p->html = "<img alt=a src=\"data:image/jpeg;base64," + b64 +
              "\"><img src=\"data:image/jpeg;base64," + b64 +
              "\"><img class=x src=data:image/gif;base64," + crypto::base64_encode("GIF89a..") +
              "><img src=\"data:image/png;base64,%%%\">";
    const std::string before = p->html;
    p->_extract_images();
    // The fourth image is skipped without an error. The duplicate isn't merged with the first but
    // gets a file of its own, image_1.png.
    ASSERT_EQ(p->resources.size(), 3u);
    // The extension follows the bytes, not the declared image/jpeg.
    EXPECT_EQ(p->resources[0].first, "image_0.png");
    EXPECT_EQ(p->resources[0].second, png);
    EXPECT_EQ(p->resources[1].first, "image_1.png");
    EXPECT_EQ(p->resources[2].first, "image_2.gif");
    // The stage only copies the images out; the page keeps its data addresses.
    EXPECT_EQ(p->html, before);
    EXPECT_TRUE(logged("  [图片] 提取 3 个 base64 图片"));
}

TEST_F(StagesTest, LooksLikeRealPage) {
    // Size and markup must both fit. Here the html tag is present, but 106 characters are too few,
    // while 606 pass below. The last case has 817 characters and fails because it has neither an
    // html tag nor a doctype. Letter case doesn't matter.
    EXPECT_FALSE(WebPageProcessor::_looks_like_real_page("<html>" + std::string(100, 'x')));
    EXPECT_TRUE(WebPageProcessor::_looks_like_real_page("<HTML>" + std::string(600, 'x')));
    EXPECT_TRUE(WebPageProcessor::_looks_like_real_page("<!DocType html>" + std::string(600, 'x')));
    EXPECT_FALSE(
        WebPageProcessor::_looks_like_real_page("<script>" + std::string(800, 'x') + "</script>"));
}

TEST_F(StagesTest, IframeUnwrapping) {
    // Grows to 6024 bytes or 5032 characters, which is above the limit of 5000 whichever way the
    // length is counted.
    std::string inner = "<!DOCTYPE html><html><head><style>p{}</style></head><body>";
    while (inner.size() < 6000) inner += "<p>内容 &amp; more</p>";
    inner += "</body></html>";
    std::string encoded;
    // Escapes the document as an attribute value. The &amp; already in the text becomes &amp;amp;,
    // so the comparison with inner holds only if exactly one level of escaping is undone.
    for (char c : inner) {
        if (c == '<')
            encoded += "&lt;";
        else if (c == '>')
            encoded += "&gt;";
        else if (c == '"')
            encoded += "&quot;";
        else if (c == '&')
            encoded += "&amp;";
        else
            encoded += c;
    }
    auto p = make();
    p->html = "<html><body><iframe width=100 srcdoc=\"" + encoded + "\"></iframe></body></html>";
    EXPECT_TRUE(p->extract_iframe());
    EXPECT_EQ(p->html, inner);
    EXPECT_TRUE(logged("  [提取] iframe srcdoc 内容 ("));

    // Too short (4999 characters) or without a style element: unchanged.
    std::string short_doc = "<!DOCTYPE html><style></style>";
    // The prefix has 30 characters, so 4969 are added to reach 4999. The style element is present,
    // which leaves the length as the only reason to refuse.
    short_doc += std::string(4999 - short_doc.size(), 'x');
    p->html = "<iframe srcdoc=\"" + short_doc + "\"></iframe>";
    EXPECT_FALSE(p->extract_iframe());
    // At 6015 characters this one is long enough, so only the missing style element can be the
    // cause.
    std::string no_style = "<!DOCTYPE html>" + std::string(6000, 'y');
    p->html = "<iframe srcdoc=\"" + no_style + "\"></iframe>";
    EXPECT_FALSE(p->extract_iframe());
}

}  // namespace
}  // namespace tv::web2local
