// The document pass against fake origins: a page on 127.0.0.2 whose scripts, sheets,
// pictures and fonts lie on a "CDN" at 127.0.0.3.
#include <gtest/gtest.h>

#include "web2local/resources/offline_report.hpp"
#include "web2local_resources/stage_fixture.hpp"

namespace tv::testing {
namespace {

using web2local::outside_references;

// The page address lies on one loopback origin and most files on the other, so a copy's name shows
// which host it came from. The kernel picks both ports at run time, so expected names are computed
// from host() and not written out.
class DocumentPass : public StageFixture {
  protected:
    FakeOrigin site_{"127.0.0.2"};
    FakeOrigin cdn_{"127.0.0.3"};
    // The local name prefix of the CDN's files ("127_0_0_3_<port>_").
    std::string cdn_prefix() const {
        std::string p = cdn_.host();
        for (char& c : p)
            if (c == '.' || c == ':') c = '_';
        return p + "_";
    }
    // The tests hand the HTML over as a string, so this address serves as the base for relative
    // references: "images/s.webp" means /app/images/s.webp.
    std::string page_url() const { return site_.base() + "/app/index.html"; }
};

TEST_F(DocumentPass, LocalizesScriptsSheetsFontsPicturesAndSrcset) {
    const std::string c = cdn_.base();
    // References in a sheet resolve against the sheet, not the page: here theme.css is
    // /css/theme.css and ../img/bg.png is /img/bg.png.
    cdn_.add("/css/main.css", "text/css",
             "@import url(\"theme.css\");\nbody{background:url(../img/bg.png)}\n");
    // theme.css imports main.css back: the chain is a cycle and must end.
    cdn_.add("/css/theme.css", "text/css",
             "@import \"main.css\";\n@font-face{font-family:F;src:url(\"../fonts/f.woff2\") "
             "format(\"woff2\"),url(../fonts/f.ttf)}\n");
    // Each body repeats its own path, so reading a copy back proves which address filled it.
    for (const char* path : {"/img/bg.png", "/fonts/f.woff2", "/fonts/f.ttf", "/img/a.png",
                             "/img/a@2x.png", "/img/hero.jpg", "/img/tile.png", "/js/lib.js"})
        cdn_.add(path, "application/octet-stream", std::string("bytes of ") + path);
    site_.add("/app/images/s.webp", "image/webp", "webp");
    std::string html =
        "<!DOCTYPE html><html><head>\n"
        "<link rel=\"stylesheet\" href=\"" +
        c +
        "/css/main.css\">\n"
        "<script src=\"" +
        c +
        "/js/lib.js\"></script>\n"
        "<style>.hero{background-image:url('" +
        c +
        "/img/hero.jpg')}</style>\n"
        "</head><body>\n"
        "<img src=\"" +
        c + "/img/a.png\" srcset=\"" + c + "/img/a.png 1x, " + c +
        "/img/a@2x.png 2x\" alt=\"a\">\n"
        "<picture><source srcset=\"images/s.webp\" type=\"image/webp\"></picture>\n"
        "<div style=\"background:url(&quot;" +
        c +
        "/img/tile.png&quot;)\"></div>\n"
        "<a href=\"https://example.invalid/more\">more</a>\n"
        "</body></html>";

    // The html string is rewritten in place, so the checks below read the same variable that was
    // passed in.
    auto& st = stages(page_url());
    st.localize_external(html);
    const auto& report = st.finish(html);

    const std::string p = cdn_prefix();
    EXPECT_NE(html.find("href=\"data/" + p + "main.css\""), std::string::npos) << html;
    EXPECT_NE(html.find("<script src=\"data/" + p + "lib.js\"></script>"), std::string::npos);
    EXPECT_NE(html.find("url(\"data/" + p + "hero.jpg\")"), std::string::npos) << html;
    EXPECT_NE(html.find("src=\"data/" + p + "a.png\""), std::string::npos);
    EXPECT_NE(html.find("srcset=\"data/" + p + "a.png 1x, data/" + p + "a_2x.png 2x\""),
              std::string::npos)
        << html;
    // The page's own host is treated like the CDN: its picture is copied into data/ under a host
    // prefix too.
    EXPECT_NE(html.find("srcset=\"data/127_0_0_2_"), std::string::npos) << html;
    // The &quot; around the address comes back as single quotes, because a plain double quote
    // would end the style attribute early.
    EXPECT_NE(html.find("style=\"background:url('data/" + p + "tile.png')\""), std::string::npos)
        << html;
    // A link is followed, not loaded, so its address stays and does not keep the report from being
    // offline ready.
    EXPECT_NE(html.find("https://example.invalid/more"), std::string::npos);

    // The sheets point at each other's copies and at the copied fonts and picture.
    EXPECT_EQ(read("data/" + p + "main.css"),
              "@import url(\"" + p + "theme.css\");\nbody{background:url(\"" + p + "bg.png\")}\n");
    // Copies share one folder, so a sheet names another by bare file name; a "data/" in front
    // would be looked up inside data/. The string form of @import is written back as url().
    EXPECT_NE(read("data/" + p + "theme.css").find("@import url(\"" + p + "main.css\");"),
              std::string::npos);
    EXPECT_NE(read("data/" + p + "theme.css").find("url(\"" + p + "f.woff2\")"), std::string::npos);
    EXPECT_EQ(read("data/" + p + "f.ttf"), "bytes of /fonts/f.ttf");
    EXPECT_EQ(read("data/" + p + "a_2x.png"), "bytes of /img/a@2x.png");

    // Each address is asked for once, though a.png is named twice and the sheets cycle.
    EXPECT_EQ(cdn_.count("/img/a.png"), 1u);
    // main.css is linked by the page and imported by theme.css, so a count of 1 shows that the
    // cycle ended at the sheet already copied.
    EXPECT_EQ(cdn_.count("/css/main.css"), 1u);
    EXPECT_EQ(cdn_.count("/css/theme.css"), 1u);
    EXPECT_TRUE(logged("  [CSS递归] ✓ 已更新 " + p + "main.css 中的内部引用"));
    EXPECT_TRUE(logged("  [本地化] 外部 JS 引用已替换为本地路径"));
    EXPECT_TRUE(logged("  [本地化] 外部 CSS 引用已替换为本地路径"));
    EXPECT_TRUE(logged("  [本地化] 外部图片已替换为本地路径"));
    // The eleven are two sheets, two fonts, one script, five CDN pictures (bg, a, a@2x, hero,
    // tile) and s.webp from the page's host.
    EXPECT_TRUE(logged("  [本地化] 完成，共下载 11 个文件 → data/")) << log_text();

    EXPECT_TRUE(report.offline_ready()) << log_text();
    // The page's text names nothing outside; only the check of the written copy in the
    // browser may say it works offline.
    EXPECT_FALSE(logged("断网也能使用"));
    EXPECT_EQ(report.localized.size(), 11u);
}

// Each sheet imports the next one, so the number in a file's name equals its import depth below
// the linked sheet.
TEST_F(DocumentPass, ImportChainsStopAtTheDepthCap) {
    // s0.css (linked) imports s1.css, which imports s2.css … up to s11.css.
    for (int i = 0; i <= 11; ++i)
        cdn_.add("/s" + std::to_string(i) + ".css", "text/css",
                 "@import url(s" + std::to_string(i + 1) + ".css);\n.c" + std::to_string(i) +
                     "{color:red}\n");
    std::string html = "<link rel=\"stylesheet\" href=\"" + cdn_.base() + "/s0.css\">";
    auto& st = stages(page_url());
    st.localize_external(html);
    const auto& report = st.finish(html);

    const std::string p = cdn_prefix();
    // The linked sheet s0 is depth 0 and s8 is depth 8, so nine files are copied; the import of s9
    // would be the ninth level.
    for (int i = 0; i <= 8; ++i)
        EXPECT_TRUE(exists("data/" + p + "s" + std::to_string(i) + ".css"));
    EXPECT_FALSE(exists("data/" + p + "s9.css"));
    // The cap acts before the request, so the server never hears of s9.
    EXPECT_EQ(cdn_.count("/s9.css"), 0u);
    EXPECT_TRUE(logged("  [CSS递归] ⚠️ @import 嵌套超过 8 层，不再深入: " +
                       cdn_.base() + "/s9.css"));
    // The last copied sheet keeps the real address, and the page is flagged.
    EXPECT_NE(read("data/" + p + "s8.css").find("@import url(\"" + cdn_.base() + "/s9.css\");"),
              std::string::npos);
    // The leftover address sits in a copied sheet and not in the HTML, yet it still counts against
    // the page.
    EXPECT_FALSE(report.offline_ready());
    EXPECT_TRUE(logged("    - " + cdn_.base() + "/s9.css")) << log_text();
}

// One page mixes a redirect loop, a 404, a placeholder address and an already local script with
// two files that do load, so one failure must not stop the others.
TEST_F(DocumentPass, FailuresLeaveReferencesAndAreReported) {
    // The answer redirects to its own path, so following it can end only at the client's redirect
    // limit.
    OriginAnswer loop;
    loop.status = 302;
    loop.location = "/loop.png";
    cdn_.add("/loop.png", loop);
    cdn_.add("/ok.js", "text/javascript", "x=1");
    // The server looks up the full target first, so this entry answers only a request that carries
    // exactly this query.
    cdn_.add("/q.png?a=1&b=2", "image/png", "q");
    const std::string c = cdn_.base();
    std::string html = "<img src=\"" + c + "/loop.png\"><img src=\"" + c +
                       "/missing.png\"><script src=\"" + c +
                       "/[unsafe-url-removed]/a.js\"></script><script src=\"data/kept.js\">"
                       "</script><script src=\"" +
                       c + "/ok.js\"></script><img src=\"" + c + "/q.png?a=1&amp;b=2\">";
    auto& st = stages(page_url());
    st.localize_external(html);
    const auto& report = st.finish(html);

    EXPECT_NE(html.find("<img src=\"" + c + "/loop.png\">"), std::string::npos);
    EXPECT_NE(html.find("<img src=\"" + c + "/missing.png\">"), std::string::npos);
    EXPECT_NE(html.find("src=\"data/kept.js\""), std::string::npos);
    // An attribute's "&amp;" is the "&" the browser asks for.
    EXPECT_EQ(cdn_.count("/q.png?a=1&b=2"), 1u);
    // The query is dropped from the local name: q.png?a=1&b=2 is stored as q.png behind the host
    // prefix.
    EXPECT_EQ(read("data/" + cdn_prefix() + "q.png"), "q");
    EXPECT_TRUE(logged("  [下载] ⚠️ HTTP 404: " + c + "/missing.png"));
    EXPECT_TRUE(logged("  [下载] ⚠️ 请求失败: " + c + "/loop.png → 重定向次数过多"))
        << log_text();
    // Eleven leaves room for the first request and ten redirects.
    EXPECT_LE(cdn_.count("/loop.png"), 11u);
    // The placeholder script is left out before any request, so no recorded path may contain its
    // text.
    for (const auto& r : cdn_.requests()) EXPECT_EQ(r.find("unsafe"), std::string::npos) << r;
    // Only the loop and the 404 count as failed; the placeholder was never tried and shows up just
    // in the outside list below.
    EXPECT_EQ(report.failed.size(), 2u);
    EXPECT_FALSE(report.offline_ready());
    EXPECT_EQ(report.outside.size(), 3u);  // the two pictures and the placeholder script
    EXPECT_TRUE(logged("    - " + c + "/missing.png"));

    // A failed address is tried again by a later pass (it was never entered as copied).
    std::string again = "<link rel=\"stylesheet\" href=\"" + c + "/missing.png\">";
    // The same stages object is used again, so the count can reach 2 only if the earlier failure
    // was not remembered as done.
    st.localize_external(again);
    EXPECT_EQ(cdn_.count("/missing.png"), 2u);
}

// The stage is built by hand here, because the test needs a fetcher whose guard refuses loopback
// addresses.
TEST_F(DocumentPass, TheAddressGuardAppliesToEveryDownload) {
    cdn_.add("/a.js", "text/javascript", "x=1");
    web2local::AddressGuard strict;  // no allow-list: loopback refused
    web2local::Fetcher strict_fetcher(strict);
    // The guard and the fetcher are declared before the stage, so they are destroyed after it. The
    // callback appends to log_, which lets logged() see this stage's lines as well.
    web2local::ResourceStages st(page_url(), out_, web2local::guarded_fetch(strict_fetcher),
                                 limits_, [this](const std::string& l) { log_.push_back(l); });
    std::string html = "<script src=\"" + cdn_.base() + "/a.js\"></script>";
    st.localize_external(html);
    st.finish(html);
    // The origin would have answered /a.js, so an empty request list shows that the refusal came
    // before anything was asked.
    EXPECT_TRUE(cdn_.requests().empty());
    EXPECT_TRUE(logged("  [下载] ⚠️ 已拒绝: " + cdn_.base() + "/a.js → 拒绝访问内网地址"))
        << log_text();
    // A guard refusal is entered under refused. ASSERT stops the test here if the entry is not
    // there.
    ASSERT_EQ(st.session().report().refused.size(), 1u);
    EXPECT_FALSE(exists("data/" + cdn_prefix() + "a.js"));
}

// Covers style text taken out of the page, and tags registered as the converter's own, which must
// come through untouched although their relative addresses exist on the site.
TEST_F(DocumentPass, PageStyleBlocksFollowImportsAndInsertedTagsStay) {
    cdn_.add("/theme.css", "text/css", "h1{background:url(img/h.png)}");
    cdn_.add("/img/h.png", "image/png", "h");
    site_.add("/app/fonts/a.woff", "font/woff", "woff");
    // Both files are really served, so fetching a protected tag's address would succeed and show
    // in the counts below.
    site_.add("/app/style.css", "text/css", "remote style");
    site_.add("/app/app.js", "text/javascript", "remote app");
    std::vector<std::string> blocks = {
        "@import \"" + cdn_.base() + "/theme.css\";\n@font-face{src:url(fonts/a.woff)}",
        "p{background:url(data:image/png;base64,AAAA)}"};
    auto& st = stages(page_url());
    // Tags are protected before localize_external runs, and the text given here is the same,
    // character for character, as in the HTML below.
    st.session().protect_tag("<link rel=\"stylesheet\" href=\"style.css\">");
    st.session().protect_tag("<script src=\"app.js\"></script>");
    st.localize_inline_css(blocks);
    const std::string p = cdn_prefix();
    EXPECT_EQ(blocks[0], "@import url(\"data/" + p + "theme.css\");\n@font-face{src:url(\"data/" +
                             "127_0_0_2_" + site_.host().substr(10) + "_a.woff\")}");
    // A data: address already holds its content, so the block stays as it was.
    EXPECT_EQ(blocks[1], "p{background:url(data:image/png;base64,AAAA)}");
    // Inside the copied sheet the picture has no "data/", since both files lie in that folder.
    EXPECT_EQ(read("data/" + p + "theme.css"), "h1{background:url(\"" + p + "h.png\")}");
    // The count is of blocks handled, so the second one is included though nothing in it was
    // downloaded.
    EXPECT_TRUE(logged("  [CSS] 本地化内联CSS中的 2 个样式块"));

    std::string html =
        "<head><link rel=\"stylesheet\" href=\"style.css\"></head><body>"
        "<script src=\"app.js\"></script></body>";
    const std::string before = html;
    st.localize_external(html);
    EXPECT_EQ(html, before);
    EXPECT_EQ(site_.count("/app/style.css"), 0u);
    EXPECT_EQ(site_.count("/app/app.js"), 0u);
}

// The input mixes double-quoted, single-quoted and unquoted attributes, and loading tags with mere
// links. The anchor, the canonical link and the local data/a.png must not be listed.
TEST(OutsideReferences, CountsWhatThePageLoadsNotWhatItLinks) {
    std::string html =
        "<a href=\"https://x.example/page\">x</a><link rel=\"canonical\" href=\"https://x/c\">"
        "<link rel=\"icon\" href=\"//x.example/i.ico\"><iframe src='https://v.example/e'>"
        "</iframe><img src=data/a.png srcset=\"https://x/a.png 2x\"><div style=\"background:"
        "url(https://x/b.png)\"></div><script src=\"https://x/s.js\"></script>";
    // Order matters in this comparison: addresses from tag attributes come first, then those in
    // style text, so b.png is last although it stands before s.js in the page. The icon keeps its
    // "//" form as written.
    EXPECT_EQ(outside_references(html),
              (std::vector<std::string>{"//x.example/i.ico", "https://v.example/e",
                                        "https://x/a.png", "https://x/s.js", "https://x/b.png"}));
}

}  // namespace
}  // namespace tv::testing
