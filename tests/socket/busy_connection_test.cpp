// The header timeout ends connections where the client says nothing; it must not end one
// where the server is the one still busy: a handler that waits long on an outside service,
// or a large answer that a slow client is still taking in.
#include <gtest/gtest.h>

#include <thread>

#include "http/app.hpp"
#include "http/server.hpp"
#include "socket/http_client.hpp"
#include "socket/program_fixture.hpp"
#include "socket/test_cert.hpp"

namespace tv::sockettest {
namespace {

TEST(SocketBusyConnection, ServerSideWorkOutlastsTheHeaderTimeout) {
    ProgramFolder folder;
    const TestCert cert = make_self_signed_cert();
    const auto cert_file = folder.path() / "cert.pem";
    const auto key_file = folder.path() / "key.pem";
    write_file(cert_file.string(), cert.cert_pem);
    write_file(key_file.string(), cert.key_pem);

    const std::string big(8 << 20, 'b');
    http::App app("socket-busy-secret");
    app.get(
        "/api/slow",
        [](http::Request&) {
            std::this_thread::sleep_for(3s);
            return http::Response::json(Json{{"done", true}});
        },
        http::RouteOptions{.long_call = true});
    app.get("/api/big", [&big](http::Request&) {
        http::Response r;
        r.body = big;
        return r;
    });
    http::ServerOptions options;
    options.header_timeout = std::chrono::seconds(1);
    http::Server server(app, options);
    auto [http_port, https_port] = pick_two_free_ports();
    server.listen("127.0.0.1", static_cast<std::uint16_t>(http_port));
    server.listen_tls("127.0.0.1", static_cast<std::uint16_t>(https_port), cert_file, key_file);

    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "TLS" : "plain");
        // The timeout is in force: a client that says nothing is let go.
        RawConnection idle(tls ? https_port : http_port);
        ASSERT_TRUE(!tls || idle.start_tls());
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(idle.closed_by_peer(10s));
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);

        // A handler busy three times the timeout still gets its answer out.
        RawConnection slow(tls ? https_port : http_port);
        ASSERT_TRUE(!tls || slow.start_tls());
        ASSERT_TRUE(slow.send_all("GET /api/slow HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
        auto r = read_reply(slow, 10s);
        ASSERT_TRUE(r) << "the connection ended while the handler was working";
        EXPECT_EQ(r->status, 200);
        EXPECT_NE(r->body.find("true"), std::string::npos) << r->body;

        // A client that reads a large answer slowly (nothing for three times the timeout)
        // gets all of it.
        RawConnection reader(tls ? https_port : http_port);
        ASSERT_TRUE(!tls || reader.start_tls());
        ASSERT_TRUE(reader.send_all("GET /api/big HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
        std::this_thread::sleep_for(3s);
        auto b = read_reply(reader, 20s);
        ASSERT_TRUE(b) << "no answer";
        EXPECT_EQ(b->status, 200);
        EXPECT_EQ(b->body.size(), big.size());

        // Once answered, a connection where the client says nothing ends as before.
        EXPECT_TRUE(slow.closed_by_peer(10s));
    }
    server.stop();
}

}  // namespace
}  // namespace tv::sockettest
