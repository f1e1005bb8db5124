// The real headless path: Node.js, playwright-core and Chromium, against fake origins on
// 127.0.0.1, with every browser connection going through the guard proxy.
#include "web2local/headless_fetch.hpp"

#include <gtest/gtest.h>

#include "ai_services/fake_provider.hpp"
#include "web2local/fake_origin.hpp"

namespace tv::web2local {
namespace {

using tv::testing::FakeConnection;
using tv::testing::FakeProvider;
using tv::testing::FakeRequest;
using tv::testing::origin;

HeadlessSettings settings() {
    HeadlessSettings s;
    s.node_modules =
        std::filesystem::path(TV_SOURCE_DIR) / "tools" / "headless-fetch" / "node_modules";
    s.browser = "/usr/bin/chromium";
    return s;
}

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
    EXPECT_NE(r.html.find("<p>脚本生成的段落 29</p>"), std::string::npos) << r.html.substr(0, 400);

    // Without the allow-list the browser's connection is refused by the proxy.
    AddressGuard strict;
    const std::size_t before = server.requests().size();
    HeadlessResult refused = HeadlessFetcher(settings(), strict).fetch(origin(server) + "/app");
    EXPECT_TRUE(refused.html.empty());
    EXPECT_NE(refused.error.find("拒绝访问内网地址"), std::string::npos) << refused.error;
    EXPECT_EQ(server.requests().size(), before);
}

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
