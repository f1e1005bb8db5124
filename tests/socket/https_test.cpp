// The HTTPS listener with a certificate the test made, and its fall-back to plain HTTP
// when the certificate or key cannot be used.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>

#include "common/json.hpp"
#include "http/app.hpp"
#include "http/server.hpp"
#include "socket/http_client.hpp"
#include "socket/program_fixture.hpp"
#include "socket/socket_suite.hpp"
#include "socket/test_cert.hpp"

namespace tv::sockettest {
namespace {

// curl takes the lowest and highest version as two enumerators or'ed together.
long versions(long lowest, long highest) {
    // The lowest version sits in the low 16 bits and each CURL_SSLVERSION_MAX_ value is shifted
    // left by 16, so the two halves never overlap: TLSv1_2 (6) or'ed with MAX_TLSv1_2 (6 << 16)
    // gives 0x60006. The second argument must be a MAX_ enumerator, or it would change the lowest
    // version instead.
    return lowest | highest;
}

// An accepted handshake answers the page; a refused one fails with the server's alert.
void expect_handshake(const Reply& r, bool accepted, std::string_view alert) {
    // A failed ASSERT returns from this helper only, not from the test, so a caller's loop goes on
    // to its next case.
    if (accepted) {
        ASSERT_TRUE(r.ok()) << r.error;
        EXPECT_EQ(r.status, 200);
        return;
    }
    EXPECT_FALSE(r.ok());
    // The code alone could also come from the client's side of the handshake; the alert text in
    // the message is what shows that the server refused. Status 0 means no HTTP answer was read at
    // all.
    EXPECT_EQ(r.code, CURLE_SSL_CONNECT_ERROR) << r.error;
    EXPECT_NE(r.error.find(alert), std::string::npos) << r.error;
    EXPECT_EQ(r.status, 0);
}

// The tests of this suite share one server and read login_page_ without changing it. Options that
// differ from test to test go into the copy that trusted() returns.
class SocketHttps : public SocketSuite<SocketHttps> {
  protected:
    static void SetUpTestSuite() {
        start_server({.certificate = true, .wait_http = false, .wait_https = true});
        // Read from the built resources, the same directory that ProgramFolder links into the
        // program's folder, so it holds the very bytes the server should send.
        login_page_ = read_file(ProgramFolder::built_resources() / "web" / "login.html");
    }

    // Options for a verified request: the test's certificate is the trust anchor, and the resolve
    // entry pins "localhost" to the loopback address, whatever the machine's own name lookup says.
    // They are returned by value, so a case can replace ca_file or ssl_version without affecting
    // the next one.
    static RequestOptions trusted() {
        RequestOptions o;
        o.ca_file = ca_file_;
        o.resolve = {localhost_to_loopback(https_port_)};
        return o;
    }

    static inline std::string login_page_;
};

TEST_F(SocketHttps, ConsoleReportsTheThreadedTlsListener) {
    const auto lines = split_lines(program_->output());
    const std::string port = std::to_string(https_port_);
    auto starting = find_line(lines, "启动 HTTPS 服务器在端口 " + port);
    // find_line gives an index or nothing, so each result is asserted before the comparison below
    // dereferences it.
    ASSERT_TRUE(starting);
    auto running = find_line(lines, "HTTPS server running on port " + port + " (threaded)");
    ASSERT_TRUE(running);
    EXPECT_LT(*starting, *running);
    EXPECT_FALSE(find_line(lines, "Falling back to HTTP mode"));
}

// curl compares the host in the URL with the names in the certificate, so the two cases need two
// different entries there: a name and an address.
TEST_F(SocketHttps, VerifiedGetSucceedsByNameAndByAddress) {
    struct Case {
        const char* host;
    };
    for (const Case c : {Case{"localhost"}, Case{"127.0.0.1"}}) {
        SCOPED_TRACE(c.host);
        HttpClient client;
        Reply r = client.fetch(https_url(https_port_, "/", c.host), trusted());
        ASSERT_TRUE(r.ok()) << r.error;
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, login_page_);
    }
}

TEST_F(SocketHttps, CertificateIsCheckedNotWaivedThrough) {
    // Without the test's certificate as trust anchor the same request must fail: the
    // successes above come from the certificate, not from verification being off.
    HttpClient client;
    RequestOptions o = trusted();
    // Despite its name this file exists after the next line. It holds another valid self-signed
    // certificate, so the request fails because no anchor matches; a missing CA file would make
    // curl report a different code.
    o.ca_file = (folder_->path().parent_path() / "no-such-ca.pem").string();
    write_file(o.ca_file, make_self_signed_cert().cert_pem);  // some other key
    Reply r = client.fetch(https_url(https_port_), o);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.code, CURLE_PEER_FAILED_VERIFICATION) << r.error;
}

TEST_F(SocketHttps, OnlyTls12AndNewerAreAccepted) {
    struct Case {
        const char* name;
        long version;
        bool accepted;
    };
    // Each row bounds the offer from both sides. CURL_SSLVERSION_TLSv1 as the lowest stands for
    // any 1.x, so the first row offers 1.0 and 1.1 together, and the others offer exactly one
    // version. Without the upper bound, a client asked for old versions could still settle on 1.3
    // and the refusal would go untested.
    const Case cases[] = {
        {"up to TLS 1.1", versions(CURL_SSLVERSION_TLSv1, CURL_SSLVERSION_MAX_TLSv1_1), false},
        {"only TLS 1.0", versions(CURL_SSLVERSION_TLSv1_0, CURL_SSLVERSION_MAX_TLSv1_0), false},
        {"only TLS 1.2", versions(CURL_SSLVERSION_TLSv1_2, CURL_SSLVERSION_MAX_TLSv1_2), true},
        {"only TLS 1.3", versions(CURL_SSLVERSION_TLSv1_3, CURL_SSLVERSION_MAX_TLSv1_3), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new client for each case, so that no open connection from the row before can spare it
        // the handshake under test.
        HttpClient client;
        RequestOptions o = trusted();
        o.ssl_version = c.version;
        // The client's own library would refuse old versions at its default security
        // level; lower it so that the refusal, if any, is the server's.
        o.cipher_list = "DEFAULT:@SECLEVEL=0";
        // The server's alert, not a refusal inside the client.
        expect_handshake(client.fetch(https_url(https_port_), o), c.accepted,
                         "alert protocol version");
    }
}

TEST_F(SocketHttps, Tls12OffersOnlyForwardSecretAeadSuites) {
    struct Case {
        const char* suite;
        bool accepted;
    };
    // Every row uses ECDHE key exchange and an ECDSA signature, so only the bulk cipher and its
    // MAC differ and they alone decide the outcome. A suite for another key type would be refused
    // because of the certificate, which would prove nothing about CBC.
    const Case cases[] = {
        {"ECDHE-ECDSA-AES128-GCM-SHA256", true}, {"ECDHE-ECDSA-AES256-GCM-SHA384", true},
        {"ECDHE-ECDSA-CHACHA20-POLY1305", true}, {"ECDHE-ECDSA-AES128-SHA", false},  // CBC
        {"ECDHE-ECDSA-AES256-SHA384", false},                                        // CBC
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.suite);
        HttpClient client;
        RequestOptions o = trusted();
        // Pinned to TLS 1.2 because cipher_list governs only 1.2 and older. If 1.3 were allowed,
        // the CBC rows would connect with a 1.3 suite and seem to be accepted.
        o.ssl_version = versions(CURL_SSLVERSION_TLSv1_2, CURL_SSLVERSION_MAX_TLSv1_2);
        // With a single suite on offer the server cannot choose another; if it rejects that one,
        // there is no shared cipher and it answers with the handshake failure alert.
        o.cipher_list = std::string(c.suite) + ":@SECLEVEL=0";
        expect_handshake(client.fetch(https_url(https_port_), o), c.accepted, "handshake failure");
    }
}

// No route of the program sets a session without a solved captcha, so this runs the
// server itself, over real sockets, with one route that does.
TEST(SocketSessionCookie, SecureOverTlsOnlyAndHttpOnlyOnBoth) {
    // Serves only as a temporary directory for the PEM files here; the program copied into it is
    // never started.
    ProgramFolder folder;
    const TestCert cert = make_self_signed_cert();
    const auto cert_file = folder.path() / "cert.pem";
    const auto key_file = folder.path() / "key.pem";
    write_file(cert_file.string(), cert.cert_pem);
    write_file(key_file.string(), cert.key_pem);
    // A self-signed certificate is its own issuer, so the same PEM works both as the server's
    // certificate and as the client's trust anchor.
    const std::string ca_file = (folder.path() / "ca.pem").string();
    write_file(ca_file, cert.cert_pem);

    http::App app("socket-session-secret");
    // The handler writes to the session, and that write is what should make the answer carry a
    // Set-Cookie header.
    app.get("/api/remember", [](http::Request& req) {
        req.session().set("who", Json("teach"));
        return http::Response::json(Json::object());
    });
    http::Server server(app);
    auto [http_port, https_port] = pick_two_free_ports();
    // Both listeners serve the same app and the same route, so a difference between the two
    // cookies can only come from the kind of connection.
    server.listen("127.0.0.1", static_cast<std::uint16_t>(http_port));
    server.listen_tls("127.0.0.1", static_cast<std::uint16_t>(https_port), cert_file, key_file);

    HttpClient client;
    RequestOptions tls;
    tls.ca_file = ca_file;
    tls.resolve = {localhost_to_loopback(https_port)};
    Reply secure = client.fetch(https_url(https_port, "/api/remember"), tls);
    ASSERT_TRUE(secure.ok()) << secure.error;
    // Exactly one cookie, so that front() below is surely the session's and no second one goes
    // unnoticed.
    ASSERT_EQ(secure.all("Set-Cookie").size(), 1u);
    const std::string over_tls = secure.all("Set-Cookie").front();
    // The search includes the leading "; " so that it matches an attribute, not the same letters
    // inside the cookie's value.
    EXPECT_NE(over_tls.find("; Secure"), std::string::npos) << over_tls;
    EXPECT_NE(over_tls.find("; HttpOnly"), std::string::npos) << over_tls;

    // The plain listener must not mark it Secure: the browser would then never send it back.
    Reply plain = client.fetch(http_url(http_port, "/api/remember"));
    ASSERT_TRUE(plain.ok()) << plain.error;
    ASSERT_EQ(plain.all("Set-Cookie").size(), 1u);
    const std::string over_http = plain.all("Set-Cookie").front();
    EXPECT_EQ(over_http.find("; Secure"), std::string::npos) << over_http;
    EXPECT_NE(over_http.find("; HttpOnly"), std::string::npos) << over_http;
    server.stop();
}

// Having a usable certificate adds TLS on one port and must not take plain HTTP away from the
// other.
TEST_F(SocketHttps, PlainHttpListenerStillServes) {
    HttpClient client;
    Reply r = client.fetch(http_url(http_port_));
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.status, 200);
}

// ---- fall-back to plain HTTP on the HTTPS port ----

TEST(SocketHttpsFallback, UnusableCertificateOrKeyServesPlainHttpOnTheHttpsPort) {
    struct Case {
        const char* name;
        bool cert;
        const char* key;  // nullptr: no key.pem
        const char* first_line_prefix;
    };
    // The key column has three meanings: nullptr writes no key.pem, the text "use the real key"
    // stands for the generated key, and anything else is written as it is. The last column is only
    // a prefix, because the reason that follows "failed to start: " is not fixed by this test.
    const Case cases[] = {
        {"key missing", true, nullptr, "HTTPS certificate files not found: cert.pem or key.pem"},
        {"cert missing", false, "use the real key", "HTTPS certificate files not found"},
        {"key not PEM", true, "not a key\n", "HTTPS server failed to start: "},
    };
    const TestCert cert = make_self_signed_cert();
    const std::string login_page =
        read_file(ProgramFolder::built_resources() / "web" / "login.html");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so no certificate or key is left from the row before. It is
        // declared ahead of the Program and therefore destroyed after it: the server is stopped
        // before its files are deleted.
        ProgramFolder folder;
        if (c.cert) write_file(folder.data_folder() / "cert.pem", cert.cert_pem);
        if (c.key) {
            // As a string_view, == below compares the text; between two char pointers it would
            // compare addresses.
            const std::string_view key = c.key;
            write_file(folder.data_folder() / "key.pem",
                       key == "use the real key" ? cert.key_pem : key);
        }
        auto [http, https] = pick_two_free_ports();
        Program program(folder, port_env(http, https));
        program.start();
        ASSERT_TRUE(program.wait_ready()) << program.output();
        // wait_ready only watches the console for the banner, so the port needs a wait of its own
        // before the first request.
        ASSERT_TRUE(program.wait_accepting(https));

        HttpClient client;
        Reply r = client.fetch(http_url(https));
        ASSERT_TRUE(r.ok()) << r.error;
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, login_page);

        // A TLS client gets no TLS there.
        RequestOptions o;
        // The real certificate is the trust anchor even in the row where the server has none, so
        // the failure expected below cannot be put down to a certificate the client distrusts.
        o.ca_file = (folder.path().parent_path() / "trusted.pem").string();
        write_file(o.ca_file, cert.cert_pem);
        o.resolve = {localhost_to_loopback(https)};
        EXPECT_FALSE(client.fetch(https_url(https), o).ok());

        const auto lines = split_lines(program.output());
        const std::string port = std::to_string(https);
        auto starting = find_line(lines, "启动 HTTPS 服务器在端口 " + port);
        ASSERT_TRUE(starting) << program.output();
        // The search starts at the line that announces the HTTPS server, so the reason has to come
        // after it.
        auto why = find_line_starting(lines, c.first_line_prefix, *starting);
        ASSERT_TRUE(why) << program.output();
        // Guards the two indexed reads below, which take the lines straight after the reason:
        // nothing else may be printed between the three.
        ASSERT_LT(*why + 2, lines.size());
        EXPECT_EQ(lines[*why + 1], "Falling back to HTTP mode");
        EXPECT_EQ(lines[*why + 2], "Starting HTTP server on port " + port);
        EXPECT_FALSE(find_line_starting(lines, "HTTPS server running on port"));
        // The address line still says https after the fall-back; this pins the console text as it
        // is, not the protocol that is served.
        EXPECT_TRUE(find_line(
            lines, "HTTPS 访问地址: https://localhost:" + port + " (手势识别等AI场景使用)"));
        // The files are left as they were.
        EXPECT_EQ(stdfs::exists(folder.data_folder() / "cert.pem"), c.cert);
        EXPECT_EQ(stdfs::exists(folder.data_folder() / "key.pem"), c.key != nullptr);
    }
}

// ---- a fresh installation ----

TEST(SocketHttpsFirstStart, NoCertificateOrKeyMakesAPairAndServesTls) {
    ProgramFolder folder;
    const auto cert_file = folder.data_folder() / "cert.pem";
    const auto key_file = folder.data_folder() / "key.pem";
    std::string first_cert;
    // Both runs use the same folder: run 0 finds it without a pair, run 1 finds the pair that run
    // 0 left. Program is local to the loop body, so the first server has stopped before the second
    // starts, and each run takes new ports.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        auto [http, https] = pick_two_free_ports();
        Program program(folder, port_env(http, https));
        program.start();
        ASSERT_TRUE(program.wait_ready()) << program.output();
        ASSERT_TRUE(program.wait_accepting(https));
        const auto lines = split_lines(program.output());
        // Only the start that made the pair says so; the next one uses it.
        EXPECT_EQ(find_line(lines, kCertificateMadeLine).has_value(), run == 0) << program.output();
        EXPECT_TRUE(find_line(
            lines, "HTTPS server running on port " + std::to_string(https) + " (threaded)"))
            << program.output();

        struct stat st {};
        ASSERT_EQ(::stat(key_file.c_str(), &st), 0);
        // 077 masks the permission bits of group and others: 0600 & 077 is 0, while 0644 & 077 is
        // 044 and would fail.
        EXPECT_EQ(st.st_mode & 077, 0u) << "the key is for its owner only";
        const std::string cert_pem = read_file(cert_file);
        // Run 0 sets the reference and so compares with itself; the check has its effect in run 1.
        if (run == 0) first_cert = cert_pem;
        EXPECT_EQ(cert_pem, first_cert) << "a later start keeps the certificate";

        // Verified TLS against the certificate itself, by name; plain HTTP there fails.
        HttpClient client;
        RequestOptions o;
        o.ca_file = cert_file.string();
        o.resolve = {localhost_to_loopback(https)};
        Reply r = client.fetch(https_url(https), o);
        ASSERT_TRUE(r.ok()) << r.error;
        EXPECT_EQ(r.status, 200);
        HttpClient plain;
        Reply p = plain.fetch(http_url(https));
        // A TLS port may drop a plain request or answer it with an error, so either outcome
        // passes; only a successful 200 fails.
        EXPECT_FALSE(p.ok() && p.status == 200);
    }
}

}  // namespace
}  // namespace tv::sockettest
