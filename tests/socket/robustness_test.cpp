// What a misbehaving or over-eager client can do to the listeners: broken requests, bodies
// over the limit, many idle connections. After each the server must still serve.
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

#include "socket/http_client.hpp"
#include "socket/program_fixture.hpp"
#include "socket/socket_suite.hpp"
#include "socket/test_cert.hpp"

namespace tv::sockettest {
namespace {

using Json = nlohmann::json;

constexpr std::uint64_t kDefaultBodyLimit = 1ull << 30;

// The reply to an oversized request: 413 with the JSON failure envelope.
void expect_too_large(long status, const std::string& content_type, const std::string& body) {
    EXPECT_EQ(status, 413);
    EXPECT_TRUE(content_type.starts_with("application/json")) << content_type;
    Json j = Json::parse(body, nullptr, false);
    ASSERT_TRUE(j.is_object()) << body;
    EXPECT_EQ(j.value("success", true), false) << body;
    EXPECT_TRUE(j.contains("message") && j["message"].is_string()) << body;
}

class SocketRobustness : public SocketSuite<SocketRobustness> {
  protected:
    // One server with both listeners (plain and TLS) for the suite; every test leaves it
    // serving or fails.
    static void SetUpTestSuite() {
        // The idle-connection test holds 200 connections from this one address and then
        // asks for more; the limit per address has its own test.
        start_server({.env = {{"TV_MAX_CONNECTIONS_PER_ADDRESS", "1000"}},
                      .certificate = true,
                      .wait_https = true});
    }

    // A normal request on each listener is answered and the process is alive.
    static void expect_still_serving() {
        HttpClient plain;
        Reply a = plain.fetch(http_url(http_port_));
        EXPECT_TRUE(a.ok()) << a.error;
        EXPECT_EQ(a.status, 200);
        HttpClient tls;
        Reply b = tls.fetch(https_url(https_port_), tls_options());
        EXPECT_TRUE(b.ok()) << b.error;
        EXPECT_EQ(b.status, 200);
        EXPECT_TRUE(program_->running()) << program_->output();
    }

    static RequestOptions tls_options() {
        RequestOptions o;
        o.ca_file = ca_file_;
        o.resolve = {localhost_to_loopback(https_port_)};
        return o;
    }
};

// ---- malformed requests ----

TEST_F(SocketRobustness, MalformedRequestsLeaveTheServerServing) {
    enum class Then { read_answer, hang_up };
    struct Case {
        const char* name;
        std::string bytes;
        Then then;
    };
    const Case cases[] = {
        {"binary garbage", std::string("\x00\x01\x02\xff\xfe\x80 \r\n\r\n", 11), Then::read_answer},
        {"text that is no request", "HELLO THERE\r\n\r\n", Then::read_answer},
        {"bad version", "GET / HTTP/9.Z\r\nHost: x\r\n\r\n", Then::read_answer},
        {"huge header line",
         "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: " + std::string(1 << 20, 'a') + "\r\n\r\n",
         Then::read_answer},
        {"huge request line", "GET /" + std::string(256 << 10, 'b') + " HTTP/1.1\r\n\r\n",
         Then::read_answer},
        {"bad content length", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 12ab\r\n\r\n",
         Then::read_answer},
        {"bad chunk size",
         "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nhello\r\n",
         Then::read_answer},
        {"request cut short", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nAcc", Then::hang_up},
        {"body cut short",
         "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\nonly a bit",
         Then::hang_up},
        {"nothing at all", "", Then::hang_up},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawConnection conn(http_port_);
        ASSERT_TRUE(conn.connected());
        // The server may stop reading and close early; that is a fine reaction.
        (void)conn.send_all(c.bytes);
        if (c.then == Then::read_answer) {
            // Either an error answer or a closed connection, and soon: not the 200 page and
            // not a connection left hanging until the read timeout.
            const std::string answer = conn.read_until_close(10s);
            if (!answer.empty()) {
                EXPECT_TRUE(answer.starts_with("HTTP/1.1 4")) << answer.substr(0, 200);
            }
            EXPECT_TRUE(conn.closed_by_peer(1s)) << "connection left open";
        }
        conn.close();
        expect_still_serving();
    }
}

TEST_F(SocketRobustness, GarbageOnTheTlsPortLeavesTheServerServing) {
    const std::string cases[] = {
        std::string("\x16\x03\x01\x00\x05\x01\x00\x00\x01\x00", 10),  // bogus ClientHello
        "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",                  // plain text to TLS
        std::string(64 << 10, '\xff'),
    };
    for (const auto& bytes : cases) {
        SCOPED_TRACE(bytes.substr(0, 16));
        RawConnection conn(https_port_);
        ASSERT_TRUE(conn.connected());
        (void)conn.send_all(bytes);
        EXPECT_TRUE(conn.closed_by_peer(10s)) << "connection left open";
        conn.close();
        expect_still_serving();
    }
}

// ---- bodies over the limit ----

TEST_F(SocketRobustness, DeclaredBodyOverTheDefaultLimitIsAnswered413BeforeTheBody) {
    struct Case {
        const char* target;
        std::uint64_t length;
    };
    const Case cases[] = {
        {"/api/upload", 2 * kDefaultBodyLimit},
        {"/", kDefaultBodyLimit + 1},
        {"/no/such/page", 5000000000000ull},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.target) + " " + std::to_string(c.length));
        RawConnection conn(http_port_);
        ASSERT_TRUE(conn.connected());
        ASSERT_TRUE(conn.send_all(std::string("POST ") + c.target +
                                  " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                  "Content-Type: application/octet-stream\r\n"
                                  "Content-Length: " +
                                  std::to_string(c.length) + "\r\n\r\n"));
        auto r = read_reply(conn);
        ASSERT_TRUE(r) << "no answer to the headers alone";
        expect_too_large(r->status, r->header("Content-Type").value_or(""), r->body);
        // The body is never read, so the connection cannot be used again.
        EXPECT_TRUE(conn.closed_by_peer(5s));
    }
    expect_still_serving();
}

TEST_F(SocketRobustness, DeclaredBodyOverTheLimitIsRefusedBeforeItIsRead) {
    // Both listeners answer 413 with the JSON envelope; nothing of the body is read.
    struct Case {
        const char* name;
        bool tls;
    };
    for (const Case c : {Case{"plain", false}, Case{"TLS", true}}) {
        SCOPED_TRACE(c.name);
        HttpClient client;
        RequestOptions o = c.tls ? tls_options() : RequestOptions{};
        o.headers = {"Content-Type: application/octet-stream"};
        o.post_size = static_cast<curl_off_t>(2 * kDefaultBodyLimit);
        Reply r = client.fetch(
            c.tls ? https_url(https_port_, "/api/upload") : http_url(http_port_, "/api/upload"), o);
        ASSERT_TRUE(r.ok()) << r.error;
        expect_too_large(r.status, r.header("Content-Type").value_or(""), r.body);
    }
    expect_still_serving();
}

// The limit can be set from the environment; this run uses a small one so that bodies
// just under and over it can really be sent.
TEST(SocketBodyLimit, LimitFromTheEnvironmentIsEnforcedOnBothSides) {
    ProgramFolder folder;
    auto [http, https] = pick_two_free_ports();
    auto env = port_env(http, https);
    env["TV_MAX_BODY_BYTES"] = "1000";
    Program program(folder, env);
    program.start();
    ASSERT_TRUE(program.wait_ready()) << program.output();
    ASSERT_TRUE(program.wait_accepting(http));

    auto chunked = [](std::size_t n) {
        std::ostringstream hex;
        hex << std::hex << n;
        return hex.str() + "\r\n" + std::string(n, 'c') + "\r\n0\r\n\r\n";
    };
    struct Case {
        const char* name;
        std::string request;
        bool too_large;
    };
    const std::string post = "POST /api/echo HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    const Case cases[] = {
        {"declared at the limit, sent",
         post + "Content-Length: 1000\r\n\r\n" + std::string(1000, 'a'), false},
        {"declared one over, headers only", post + "Content-Length: 1001\r\n\r\n", true},
        {"chunked under the limit", post + "Transfer-Encoding: chunked\r\n\r\n" + chunked(999),
         false},
        {"chunked over the limit", post + "Transfer-Encoding: chunked\r\n\r\n" + chunked(1500),
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawConnection conn(http);
        ASSERT_TRUE(conn.connected());
        ASSERT_TRUE(conn.send_all(c.request));
        auto r = read_reply(conn);
        ASSERT_TRUE(r) << "no answer";
        if (c.too_large) {
            expect_too_large(r->status, r->header("Content-Type").value_or(""), r->body);
        } else {
            // Only GET serves that path, so the POST gets past the limit to the router.
            EXPECT_EQ(r->status, 405) << r->head;
        }
    }
    HttpClient client;
    Reply ok = client.fetch(http_url(http));
    EXPECT_TRUE(ok.ok()) << ok.error;
    EXPECT_EQ(ok.status, 200);
}

// ---- many connections ----

TEST_F(SocketRobustness, ManyIdleConnectionsDoNotStarveANewRequest) {
    constexpr int kIdle = 200;
    struct Case {
        const char* name;
        bool tls;
    };
    for (const Case c : {Case{"plain", false}, Case{"TLS", true}}) {
        SCOPED_TRACE(c.name);
        const int port = c.tls ? https_port_ : http_port_;
        std::vector<RawConnection> idle;
        idle.reserve(kIdle);
        for (int i = 0; i < kIdle; ++i) {
            idle.emplace_back(port);
            ASSERT_TRUE(idle.back().connected()) << "connection " << i;
        }
        // Half of them start a request and stall in the middle of it.
        for (int i = 0; i < kIdle; i += 2) (void)idle[i].send_all(c.tls ? "\x16\x03" : "GET /");

        HttpClient client;
        Reply r = client.fetch(c.tls ? https_url(port) : http_url(port),
                               c.tls ? tls_options() : RequestOptions{});
        ASSERT_TRUE(r.ok()) << r.error;
        EXPECT_EQ(r.status, 200);
        idle.clear();  // closes them all
        expect_still_serving();
    }
}

}  // namespace
}  // namespace tv::sockettest
