// One client must not be able to lock the others out: connections per address, bodies
// that dribble, bodies larger than their kind allows; and several requests sent at once on
// one connection are all answered.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "socket/http_client.hpp"
#include "socket/program_fixture.hpp"
#include "socket/socket_suite.hpp"
#include "socket/test_cert.hpp"

namespace tv::sockettest {
namespace {

constexpr int kPerAddress = 20;

class SocketConnectionLimits : public SocketSuite<SocketConnectionLimits> {
  protected:
    static void SetUpTestSuite() {
        start_server({.env = {{"TV_MAX_CONNECTIONS_PER_ADDRESS", std::to_string(kPerAddress)},
                              {"TV_BODY_GRACE_SECONDS", "1"}},
                      .certificate = true,
                      .wait_https = true});
        login_page_ = read_file(ProgramFolder::built_resources() / "web" / "login.html");
    }

    static std::string get_login(const char* extra = "") {
        return std::string("GET /login.html HTTP/1.1\r\nHost: 127.0.0.1\r\n") + extra + "\r\n";
    }

    static inline std::string login_page_;
};

TEST_F(SocketConnectionLimits, OneAddressHoldingItsLimitLeavesOthersServed) {
    // 127.0.0.1 opens more than it may; the connections past the limit are closed at once.
    std::vector<RawConnection> held;
    for (int i = 0; i < kPerAddress + 10; ++i) {
        held.emplace_back(http_port_);
        ASSERT_TRUE(held.back().connected()) << i;
    }
    // The start-up probe's connection may still count for a moment, taking one slot, and
    // may end while these open: which ones are refused can shift, how many are kept cannot.
    std::vector<bool> gone(held.size(), false);
    int closed = 0;
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (closed < 10 && std::chrono::steady_clock::now() < until)
        for (std::size_t i = 0; i < held.size(); ++i)
            if (!gone[i] && held[i].closed_by_peer(10ms)) {
                gone[i] = true;
                ++closed;
            }
    const int kept = static_cast<int>(held.size()) - closed;
    EXPECT_GE(closed, 10) << "connections over the limit were kept";
    EXPECT_LE(kept, kPerAddress);
    EXPECT_GE(kept, kPerAddress - 1);

    // Another machine (here 127.0.0.2) is answered promptly all the same. A loaded test
    // machine may stall any one request, so the best of a few counts.
    auto best = std::chrono::milliseconds::max();
    for (int attempt = 0; attempt < 5; ++attempt) {
        RawConnection fresh(http_port_, "127.0.0.2");
        ASSERT_TRUE(fresh.connected());
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(fresh.send_all(get_login()));
        auto r = read_reply(fresh, 5s);
        ASSERT_TRUE(r) << "a fresh client was not answered";
        EXPECT_EQ(r->status, 200);
        best = std::min(best, std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::steady_clock::now() - start));
    }
    EXPECT_LT(best.count(), 50) << "best of five took " << best.count() << " ms";

    // Once its connections end, the address is served again.
    held.clear();
    bool served = false;
    for (int attempt = 0; attempt < 50 && !served; ++attempt) {
        RawConnection again(http_port_);
        if (again.send_all(get_login())) {
            auto r = read_reply(again, 2s);
            served = r && r->status == 200;
        }
        if (!served) std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(served);
}

TEST_F(SocketConnectionLimits, DribbledBodyIsAnswered408AndClosed) {
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "TLS" : "plain");
        RawConnection slow = open(tls);
        ASSERT_TRUE(slow.connected());
        ASSERT_TRUE(slow.send_all(
            "POST /api/submit HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
            "Content-Length: 100000\r\n\r\n{"));
        // One byte every half second: far below the minimum rate once the grace has passed.
        std::optional<RawReply> r = dribble_until_reply(slow);
        ASSERT_TRUE(r) << "the slow body was never cut off";
        EXPECT_EQ(r->status, 408) << r->head;
        EXPECT_NE(r->body.find("超时"), std::string::npos) << r->body;
        EXPECT_TRUE(slow.closed_by_peer(5s));
    }
}

TEST_F(SocketConnectionLimits, BodyKeepingTheRateIsRead) {
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "TLS" : "plain");
        RawConnection steady = open(tls);
        ASSERT_TRUE(steady.connected());
        constexpr int kPieces = 6;
        const std::string piece(4096, 'a');
        ASSERT_TRUE(
            steady.send_all("POST /api/echo HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                            "Content-Type: application/json\r\nContent-Length: " +
                            std::to_string(kPieces * piece.size()) + "\r\n\r\n"));
        // 4 KiB every half second over three seconds, past the one-second grace.
        for (int i = 0; i < kPieces; ++i) {
            ASSERT_TRUE(steady.send_all(piece)) << i;
            std::this_thread::sleep_for(500ms);
        }
        auto r = read_reply(steady, 10s);
        ASSERT_TRUE(r);
        // Only GET serves that path: the whole body was read and the router answered.
        EXPECT_EQ(r->status, 405) << r->head;
    }
}

TEST_F(SocketConnectionLimits, DataBodiesHaveTheirOwnLimitUploadsTheLargeOne) {
    const std::uint64_t over = (10u << 20) + 1;
    struct Case {
        const char* content_type;
        bool refused_early;
    };
    for (const bool tls : {false, true}) {
        for (const Case c : {Case{"application/json", true}, Case{"text/plain", true},
                             Case{"application/x-www-form-urlencoded", true},
                             Case{"multipart/form-data; boundary=B", false}}) {
            SCOPED_TRACE(std::string(tls ? "TLS " : "plain ") + c.content_type);
            RawConnection conn = open(tls);
            ASSERT_TRUE(conn.connected());
            ASSERT_TRUE(conn.send_all(std::string("POST /api/submit HTTP/1.1\r\n"
                                                  "Host: 127.0.0.1\r\nContent-Type: ") +
                                      c.content_type +
                                      "\r\nContent-Length: " + std::to_string(over) + "\r\n\r\n"));
            auto r = read_reply(conn, c.refused_early ? 10s : 1500ms);
            if (c.refused_early) {
                ASSERT_TRUE(r) << "no answer to the headers alone";
                EXPECT_EQ(r->status, 413) << r->head;
                EXPECT_NE(r->body.find("提交的数据过大"), std::string::npos) << r->body;
                EXPECT_TRUE(conn.closed_by_peer(5s));
            } else {
                EXPECT_FALSE(r) << "an upload of that size must be read, not refused";
            }
        }
    }

    // A whole client (curl, sending the body as it goes) gets the same answer over TLS.
    HttpClient client;
    RequestOptions o;
    o.ca_file = ca_file_;
    o.resolve = {localhost_to_loopback(https_port_)};
    o.headers = {"Content-Type: application/json"};
    o.post_size = static_cast<curl_off_t>(over);
    Reply tls = client.fetch(https_url(https_port_, "/api/submit"), o);
    ASSERT_TRUE(tls.ok()) << tls.error;
    EXPECT_EQ(tls.status, 413);
}

// Headers must arrive within the header timeout, and on TLS the handshake counts with
// them: a connection that never completes either is closed, on both listeners.
TEST(SocketHeaderTimeout, StalledHandshakeOrHeadersAreClosed) {
    ProgramFolder folder;
    install_cert(make_self_signed_cert(), folder.data_folder());
    auto [http, https] = pick_two_free_ports();
    auto env = port_env(http, https);
    env["TV_HEADER_TIMEOUT_SECONDS"] = "2";
    Program program(folder, env);
    program.start();
    ASSERT_TRUE(program.wait_ready()) << program.output();
    ASSERT_TRUE(program.wait_accepting(http) && program.wait_accepting(https));
    struct Case {
        const char* name;
        int port;
        bool handshake;
        const char* bytes;
    };
    const Case cases[] = {
        {"plain, nothing sent", http, false, ""},
        {"plain, half a request line", http, false, "GET /log"},
        {"TLS, no handshake", https, false, ""},
        {"TLS, half a ClientHello", https, false, "\x16\x03\x01\x02"},
        {"TLS, handshake then nothing", https, true, ""},
        {"TLS, handshake then half the headers", https, true, "GET / HTTP/1.1\r\nHost: a"},
    };
    // All at once, so the test waits for one timeout, not six.
    std::vector<RawConnection> conns;
    for (const auto& c : cases) {
        conns.emplace_back(c.port);
        ASSERT_TRUE(conns.back().connected()) << c.name;
        if (c.handshake) {
            ASSERT_TRUE(conns.back().start_tls()) << c.name;
        }
        if (*c.bytes) {
            ASSERT_TRUE(conns.back().send_all(c.bytes)) << c.name;
        }
    }
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < conns.size(); ++i)
        EXPECT_TRUE(conns[i].closed_by_peer(10s)) << cases[i].name << " was kept open";
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, 1s) << "closed before the timeout";

    // A prompt client on a fresh connection is served on both.
    for (const bool tls : {false, true}) {
        RawConnection c(tls ? https : http);
        ASSERT_TRUE(!tls || c.start_tls());
        ASSERT_TRUE(c.send_all("GET /login.html HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
        auto r = read_reply(c, 10s);
        ASSERT_TRUE(r) << (tls ? "TLS" : "plain");
        EXPECT_EQ(r->status, 200);
    }
}

TEST_F(SocketConnectionLimits, PipelinedRequestsAreAllAnsweredInOrder) {
    RawConnection conn(http_port_);
    ASSERT_TRUE(conn.connected());
    // Two page requests, one API call between them, then the page again: in one write.
    ASSERT_TRUE(conn.send_all(get_login() + get_login() +
                              "GET /api/submissions HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" +
                              get_login()));
    const int expected[] = {200, 200, 400, 200};
    for (int i = 0; i < 4; ++i) {
        auto r = read_reply(conn, 10s);
        ASSERT_TRUE(r) << "answer " << i << " missing";
        EXPECT_EQ(r->status, expected[i]) << i << ": " << r->head;
        if (expected[i] == 200) {
            EXPECT_EQ(r->body, login_page_) << i;
        }
    }
}

// Uploads held in memory at once share a budget: past it an upload is refused with 503,
// and what a closed connection held is given back.
TEST(SocketUploadBudget, UploadsTogetherStayWithinTheBudget) {
    ProgramFolder folder;
    install_cert(make_self_signed_cert(), folder.data_folder());
    auto [http, https] = pick_two_free_ports();
    Program program(folder, {{"HTTP_PORT", std::to_string(http)},
                             {"HTTPS_PORT", std::to_string(https)},
                             {"TV_MAX_BODY_BYTES", std::to_string(4 << 20)},
                             {"TV_UPLOAD_MEMORY_BYTES", std::to_string(6 << 20)},
                             // Uploads of this size are held in memory, not spooled to disk.
                             {"TV_UPLOAD_SPOOL_FROM_BYTES", std::to_string(8 << 20)}});
    program.start();
    ASSERT_TRUE(program.wait_ready()) << program.output();
    ASSERT_TRUE(program.wait_accepting(http) && program.wait_accepting(https));
    const auto headers = [](std::size_t length) {
        return "POST /api/submit HTTP/1.1\r\nHost: 127.0.0.1\r\n"
               "Content-Type: multipart/form-data; boundary=B\r\nContent-Length: " +
               std::to_string(length) + "\r\n\r\n";
    };
    const std::string three_mib(3 << 20, 'x');
    const auto open = [&](bool tls) { return connect_raw(tls ? https : http, tls); };

    // The two listeners share the budget: the first upload goes over one, the second over
    // the other.
    for (const bool first_tls : {false, true}) {
        SCOPED_TRACE(first_tls ? "TLS first" : "plain first");
        // The first upload is under way and holds 3 MiB.
        RawConnection first = open(first_tls);
        ASSERT_TRUE(first.send_all(headers(4 << 20) + three_mib));
        std::this_thread::sleep_for(500ms);
        // The second reaches 6 MiB with its last byte and passes it by one (sending nothing
        // after that byte, so the refusal is not lost to a reset).
        RawConnection second = open(!first_tls);
        (void)second.send_all(headers(4 << 20) + three_mib + "z");
        auto refused = read_reply(second, 10s);
        ASSERT_TRUE(refused) << "the upload over the budget was not answered";
        EXPECT_EQ(refused->status, 503) << refused->head;
        EXPECT_TRUE(refused->header("Retry-After"));

        // Once the first connection ends, a whole upload goes through to the handler.
        first.close();
        std::optional<RawReply> r;
        for (int attempt = 0; attempt < 20; ++attempt) {
            RawConnection third = open(!first_tls);
            (void)third.send_all(headers(4 << 20) + std::string(4 << 20, 'y'));
            r = read_reply(third, 10s);
            if (r && r->status != 503) break;
            std::this_thread::sleep_for(200ms);
        }
        ASSERT_TRUE(r);
        EXPECT_NE(r->status, 503) << r->head;
        EXPECT_NE(r->status, 413) << r->head;
    }
}

}  // namespace
}  // namespace tv::sockettest
