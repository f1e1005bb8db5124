// The real headless path: Node.js, playwright-core and Chromium, against fake origins on
// 127.0.0.1, with every browser connection going through the guard proxy.
#include "web2local/headless_fetch.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "ai_services/fake_provider.hpp"
#include "web2local/fake_origin.hpp"

namespace tv::web2local {
namespace {

using tv::testing::FakeConnection;
using tv::testing::FakeProvider;
using tv::testing::FakeRequest;
using tv::testing::origin;

// The driver comes from the source tree and the browser from a fixed system path. node keeps its
// default, which the missing-tool test below relies on.
HeadlessSettings settings() {
    HeadlessSettings s;
    s.node_modules =
        std::filesystem::path(TV_SOURCE_DIR) / "tools" / "headless-fetch" / "node_modules";
    s.browser = "/usr/bin/chromium";
    return s;
}

// The error_code overloads turn an unreadable path into false instead of an exception, so a test
// is skipped rather than aborted. Node.js itself is not looked for here.
bool available() {
    std::error_code ec;
    return std::filesystem::exists(settings().node_modules / "playwright-core", ec) &&
           std::filesystem::exists("/usr/bin/chromium", ec);
}

// A page whose content only its script builds.
const char* const kScriptPage =
    "<!DOCTYPE html><html><head><title>shell</title></head><body><div id=app></div><script>"
    "const d=document.getElementById('app');"
    "for(let i=0;i<30;i++){const p=document.createElement('p');p.textContent='脚本生成的段落 "
    "'+i;d.appendChild(p);}"
    "</script></body></html>";

TEST(HeadlessFetch, RendersAScriptBuiltPageThroughTheGuard) {
    if (!available()) GTEST_SKIP() << "playwright-core or chromium missing (scripts/install-deps)";
    FakeProvider server;
    server.set_handler([](const FakeRequest& r, FakeConnection& c) {
        if (r.path == "/app")
            c.respond(200, "text/html; charset=utf-8", kScriptPage);
        else
            c.respond(404, "text/plain", "no");
    });
    AddressGuard allow(AllowList::parse("127.0.0.1"));
    HeadlessResult r = HeadlessFetcher(settings(), allow).fetch(origin(server) + "/app");
    ASSERT_TRUE(r.error.empty()) << r.error;
    // The page source holds the paragraph text only as a string literal, without a number or p
    // tags around it. Finding paragraph 29, the last of the loop, therefore proves that the script
    // ran to its end before the HTML was taken.
    EXPECT_NE(r.html.find("<p>脚本生成的段落 29</p>"), std::string::npos) << r.html.substr(0, 400);

    // Without the allow-list the browser's connection is refused by the proxy.
    AddressGuard strict;
    // The first fetch has already left requests on this server, so the second is judged by the
    // count not growing rather than by an empty list.
    const std::size_t before = server.requests().size();
    HeadlessResult refused = HeadlessFetcher(settings(), strict).fetch(origin(server) + "/app");
    EXPECT_TRUE(refused.html.empty());
    EXPECT_NE(refused.error.find("拒绝访问内网地址"), std::string::npos) << refused.error;
    EXPECT_EQ(server.requests().size(), before);
}

// A lesson whose script loads a data file and a picture, and asks for one address the guard
// refuses: the refusal is the page's own request, not a failure of the render.
const char* const kLesson =
    "<!DOCTYPE html><html><head><title>lesson</title></head><body><h1>月相</h1>"
    "<p id=more>...</p><img id=pic><img src=\"http://127.0.0.9:8080/blocked.png\">"
    "<script>fetch('data/more.json').then(r=>r.json()).then(d=>{"
    "document.getElementById('more').textContent=d.text+' '.repeat(600)+'.';"
    "document.getElementById('pic').src='img/moon.png';});</script></body></html>";

TEST(HeadlessFetch, RecordsWhatThePageLoadsAndChecksACopyOffline) {
    if (!available()) GTEST_SKIP() << "playwright-core or chromium missing (scripts/install-deps)";
    FakeProvider server;
    server.set_handler([](const FakeRequest& r, FakeConnection& c) {
        // The paths mirror the relative references in kLesson: data/more.json and img/moon.png
        // both resolve below /lesson/.
        if (r.path == "/lesson/index.html")
            c.respond(200, "text/html; charset=utf-8", kLesson);
        else if (r.path == "/lesson/data/more.json")
            c.respond(200, "application/json", "{\"text\":\"满月\"}");
        else if (r.path == "/lesson/img/moon.png")
            c.respond(200, "image/png", "PNGDATA");
        else
            c.respond(404, "text/plain", "no");
    });
    AddressGuard allow(AllowList::parse("127.0.0.1"));
    HeadlessFetcher fetcher(settings(), allow);
    RecordLimits limits;
    const std::string page = origin(server) + "/lesson/index.html";
    // The page loads in a chain: the script fetches the JSON, and only its answer sets the
    // picture's src. The record must therefore cover requests made well after the document itself
    // has arrived.
    HeadlessResult r = fetcher.fetch(page, &limits);
    ASSERT_TRUE(r.error.empty()) << r.error;
    EXPECT_NE(r.html.find("满月"), std::string::npos);
    ASSERT_EQ(r.refused.size(), 1u);
    EXPECT_NE(r.refused[0].find("127.0.0.9"), std::string::npos) << r.refused[0];
    ASSERT_TRUE(r.loads);
    // Loads are looked up by absolute address, although the page names both files by relative
    // ones.
    const RecordedLoad* json = r.loads->find(origin(server) + "/lesson/data/more.json");
    const RecordedLoad* pic = r.loads->find(origin(server) + "/lesson/img/moon.png");
    ASSERT_TRUE(json && pic);
    EXPECT_EQ(r.loads->body(*json).value_or(""), "{\"text\":\"满月\"}");
    // These bytes are no valid picture. The record must return what the server sent, whether or
    // not the browser could decode it.
    EXPECT_EQ(r.loads->body(*pic).value_or(""), "PNGDATA");
    // The type is the kind of resource, not the MIME type image/png that the server sent.
    EXPECT_EQ(pic->type, "image");

    // The copy: the page and its data file, not the picture; a script that also reaches
    // outside. The check lists exactly the missing picture and the outside address.
    std::string pattern = "/tmp/tv_check_XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs the string's own writable buffer,
    // and pattern then holds the real directory name.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const std::filesystem::path root = pattern;
    std::filesystem::create_directories(root / "copy" / "data");
    {
        // Each stream is a temporary that closes at the end of its statement, so both files are
        // completely written before check_copy reads them.
        std::ofstream(root / "copy" / "index.html")
            << "<!DOCTYPE html><html><body><p id=more></p><img id=pic>"
               "<script>fetch('data/more.json').then(r=>r.json()).then(d=>{"
               "document.getElementById('pic').src='img/moon.png';"
               "fetch('https://cdn.example.com/x.js').catch(()=>{});});</script></body></html>";
        std::ofstream(root / "copy" / "data" / "more.json") << "{\"text\":\"满月\"}";
    }
    // The page is named relative to root, and so are problems inside the copy: img/moon.png, as
    // the script writes it, is reported as copy/img/moon.png. An outside address is reported in
    // full.
    OfflineCheck check = fetcher.check_copy({root, "/我的课件/t1/", "copy/index.html"});
    // ran separates a check that found nothing from one that could not start; without it an empty
    // problem list would be ambiguous.
    ASSERT_TRUE(check.ran) << check.error;
    std::vector<std::string> seen;
    for (const auto& p : check.problems) seen.push_back(p.address);
    // The script starts the picture and the outside request together, so the order of their
    // reports isn't fixed.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen,
              (std::vector<std::string>{"copy/img/moon.png", "https://cdn.example.com/x.js"}));
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
}

// Each row breaks one tool and leaves the other two as settings gives them, so the message has to
// name exactly the tool that is gone.
TEST(HeadlessFetch, AMissingToolIsOneLineNamingIt) {
    HeadlessSettings none = settings();
    none.node = "/nonexistent/node";
    HeadlessSettings no_driver = settings();
    no_driver.node_modules = "/nonexistent/node_modules";
    HeadlessSettings no_browser = settings();
    no_browser.browser = "/nonexistent/chromium";
    struct Row {
        HeadlessSettings s;
        const char* names;
    } rows[] = {{none, "Node.js"}, {no_driver, "playwright-core"}, {no_browser, "Chromium"}};
    AddressGuard guard;
    for (const Row& row : rows) {
        // The first row replaces node and runs on any machine. The other two are skipped where the
        // real driver or browser is absent, because the message could then name a different tool
        // from the one the row breaks.
        if (row.s.node == "node" && !available()) continue;  // needs the other two present
        HeadlessFetcher f(row.s, guard);
        const std::string why = f.missing_tool();
        EXPECT_NE(why.find(row.names), std::string::npos) << why;
        EXPECT_NE(why.find("README"), std::string::npos) << why;
        EXPECT_EQ(why.find('\n'), std::string::npos) << why;
        // The configured path must not appear in the message, which names the tool and points to
        // the README instead.
        EXPECT_EQ(why.find("/nonexistent"), std::string::npos) << "no server path: " << why;
        // fetch and check_copy must both report the same text as missing_tool, so callers see one
        // message whichever way they come in.
        EXPECT_EQ(f.fetch("http://example.test/").error, why);
        EXPECT_EQ(f.check_copy({"/tmp", "/", "x.html"}).error, why);
    }
}

// There is no skip here: the error has to name Node.js even on a machine where the driver and the
// browser are missing as well.
TEST(HeadlessFetch, MissingNodeIsAnErrorNotAPage) {
    HeadlessSettings s = settings();
    s.node = "/nonexistent/node";
    AddressGuard guard;
    HeadlessResult r = HeadlessFetcher(s, guard).fetch("http://example.test/");
    EXPECT_TRUE(r.html.empty());
    EXPECT_NE(r.error.find("Node.js"), std::string::npos) << r.error;
}

}  // namespace
}  // namespace tv::web2local
