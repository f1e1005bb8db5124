// The fetcher against fake origins on 127.0.0.1 (allowed explicitly), and the guard's
// refusal of the same origins without the allow-list.
#include "web2local/fetcher.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "ai_services/fake_provider.hpp"
#include "web2local/fake_origin.hpp"

namespace tv::web2local {
namespace {

using tv::testing::FakeConnection;
using tv::testing::FakeProvider;
using tv::testing::FakeRequest;
using tv::testing::origin;

class FetcherTest : public ::testing::Test {
  protected:
    FakeProvider server;
    AddressGuard allow_loopback{AllowList::parse("127.0.0.1")};
    AddressGuard strict;

    // Tests adjust single fields of the returned request, such as max_bytes or idle_timeout,
    // before passing it to get. The total of 20 seconds keeps a hung transfer from blocking the
    // run.
    FetchRequest req(const std::string& path) {
        FetchRequest r;
        r.url = origin(server) + path;
        r.headers = browser_headers();
        r.connect_timeout = std::chrono::seconds(5);
        r.idle_timeout = std::chrono::seconds(5);
        r.total_timeout = std::chrono::seconds(20);
        return r;
    }
};

TEST_F(FetcherTest, SendsBrowserHeadersAndFollowsRedirects) {
    server.set_handler([&](const FakeRequest& r, FakeConnection& c) {
        if (r.path == "/start") {
            // The Location is a bare path, so the final_url check below also covers resolving it
            // against the origin of the request that was redirected.
            c.send(
                "HTTP/1.1 302 Found\r\nLocation: /page\r\nContent-Length: 0\r\nConnection: "
                "close\r\n\r\n");
            return;
        }
        c.respond(200, "text/html; charset=utf-8", "<html>ok</html>");
    });
    FetchResult r = Fetcher(allow_loopback).get(req("/start"));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "<html>ok</html>");
    EXPECT_EQ(r.final_url, origin(server) + "/page");
    EXPECT_EQ(r.content_type, "text/html; charset=utf-8");
    auto seen = server.requests();
    // One request for the redirect and one for its target. This is an ASSERT because the lines
    // below index both entries.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].path, "/page");
    EXPECT_NE(seen[0].headers["user-agent"].find("Chrome/120.0.0.0"), std::string::npos);
    EXPECT_EQ(seen[0].headers["accept-language"], "zh-CN,zh;q=0.9,en;q=0.8");
    EXPECT_EQ(seen[0].headers["accept"],
              "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8");
}

TEST_F(FetcherTest, RefusesLoopbackWithoutAllowListBeforeConnecting) {
    FetchResult r = Fetcher(strict).get(req("/page"));
    EXPECT_FALSE(r.ok);
    // refused tells a decision of the guard from a connection that merely failed, which would
    // leave ok false as well.
    EXPECT_TRUE(r.refused);
    EXPECT_NE(r.error.find("127.0.0.1"), std::string::npos) << r.error;
    // The server is running and would have answered, so an empty request list shows that the
    // refusal came before any request was sent.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(FetcherTest, ReChecksEveryRedirectHop) {
    // The allowed origin sends the client on to private and odd-spelled addresses; no hop
    // may be followed (nothing listens there, and nothing may be tried).
    const char* targets[] = {"http://10.0.0.1/admin", "http://192.168.1.1/",
                             "http://[::1]:9/",       "http://2130706434:9/",
                             "http://0177.0.0.2:9/",  "http://169.254.169.254/latest/meta-data/"};
    for (const char* target : targets) {
        // The handler holds target by reference and is replaced in each pass, so every fetch must
        // finish within its own iteration.
        server.set_handler([&](const FakeRequest&, FakeConnection& c) {
            c.send(std::string("HTTP/1.1 301 Moved\r\nLocation: ") + target +
                   "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        });
        FetchResult r = Fetcher(allow_loopback).get(req("/go"));
        EXPECT_FALSE(r.ok) << target;
        // With nothing listening at the targets, ok would be false even if a connection had been
        // tried. Only refused and the message prove that the guard stopped the hop.
        EXPECT_TRUE(r.refused) << target << ": " << r.error;
        EXPECT_NE(r.error.find("拒绝访问内网地址"), std::string::npos) << r.error;
    }
}

TEST_F(FetcherTest, StopsANeverEndingBodyAtTheSizeCap) {
    server.set_handler([&](const FakeRequest&, FakeConnection& c) {
        // No Content-Length is sent, so the client can't know the size in advance and has to count
        // the bytes as they arrive.
        c.send("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n");
        const std::string piece(16384, 'x');
        // The loop could send about 1.6 GB (100000 pieces of 16384 bytes). It ends early because
        // send returns false once the client has gone.
        for (int i = 0; i < 100000 && c.send(piece); ++i) {
        }
    });
    FetchRequest r = req("/endless");
    // 262144 bytes, which is exactly 16 of the pieces above.
    r.max_bytes = 256 * 1024;
    FetchResult out = Fetcher(allow_loopback).get(r);
    EXPECT_FALSE(out.ok);
    EXPECT_TRUE(out.too_large);
    EXPECT_LE(out.body.size(), r.max_bytes);
}

TEST_F(FetcherTest, RefusesADeclaredLengthOverTheCap) {
    server.set_handler([&](const FakeRequest&, FakeConnection& c) {
        // The body is finite here, but at 300000 bytes it is three times the cap. The result must
        // be too_large, not a success with a shortened body.
        c.respond(200, "text/html", std::string(300000, 'y'));
    });
    FetchRequest r = req("/big");
    r.max_bytes = 100000;
    FetchResult out = Fetcher(allow_loopback).get(r);
    EXPECT_FALSE(out.ok);
    EXPECT_TRUE(out.too_large);
}

TEST_F(FetcherTest, EndsAStalledBodyAtTheIdleTimeout) {
    server.set_handler([&](const FakeRequest&, FakeConnection& c) {
        // Promises 1000 bytes and sends 3, so the client is left waiting for 997 more.
        c.send("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 1000\r\n\r\nabc");
        // Keeps the connection open; if the handler returned, the fetch could end through a closed
        // connection instead of the timeout.
        server.gate().wait();  // until the test ends
    });
    FetchRequest r = req("/stall");
    r.idle_timeout = std::chrono::seconds(2);
    FetchResult out = Fetcher(allow_loopback).get(r);
    // Opened only after get has returned, and before the checks, so that the waiting handler can
    // finish before the fixture destroys the server.
    server.gate().open();
    EXPECT_FALSE(out.ok);
    EXPECT_FALSE(out.error.empty());
}

TEST_F(FetcherTest, RefusesOtherSchemesAndTooManyRedirects) {
    FetchRequest r = req("/");
    r.url = "file:///etc/passwd";
    EXPECT_FALSE(Fetcher(allow_loopback).get(r).ok);
    server.set_handler([&](const FakeRequest&, FakeConnection& c) {
        c.send(
            "HTTP/1.1 302 Found\r\nLocation: /loop\r\nContent-Length: 0\r\nConnection: "
            "close\r\n\r\n");
    });
    r = req("/loop");
    r.max_redirects = 3;
    FetchResult out = Fetcher(allow_loopback).get(r);
    EXPECT_FALSE(out.ok);
    EXPECT_NE(out.error.find("重定向"), std::string::npos);
    // The first request plus three followed redirects make four. The fourth answer is a redirect
    // too, and following it would exceed max_redirects.
    EXPECT_EQ(server.requests().size(), 4u);
}

}  // namespace
}  // namespace tv::web2local
