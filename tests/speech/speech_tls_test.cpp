// The online voice over HTTPS verifies the service's certificate: a service whose certificate
// no trusted authority signed never receives the text or the key.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>

#include "http/server.hpp"
#include "socket/program_fixture.hpp"
#include "socket/test_cert.hpp"
#include "speech/online_engines.hpp"

namespace tv::speech {
namespace {
namespace stdfs = std::filesystem;

// Runs a TLS server on loopback with a freshly made self-signed certificate and lets SsmlEngine
// synthesize against it. No authority the client knows signed that certificate, so the handshake
// has to fail before an HTTP request goes out. The route counts its calls, and a count still at 0
// shows that neither text nor key arrived.
TEST(SpeechTlsTest, UntrustedCertificateIsRefused) {
    std::string pattern = "/tmp/tv_speech_tls_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const stdfs::path dir = pattern;
    sockettest::install_cert(sockettest::make_self_signed_cert(), dir);

    std::atomic<int> reached{0};
    http::App app("tls-test");
    app.post("/cognitiveservices/v1", [&reached](http::Request&) {
        ++reached;
        // An ordinary audio answer, so a client that ignored the certificate would get a 200 here
        // instead of an error.
        return http::Response::text(std::string("\xFF\xF3\x60\xC4", 4), "audio/mpeg");
    });
    http::Server server(app);
    const auto port = static_cast<std::uint16_t>(sockettest::pick_free_port());
    server.listen_tls("127.0.0.1", port, dir / "cert.pem", dir / "key.pem");

    SpeechSettings s;
    s.engine = EngineKind::ssml;
    s.base_url = "https://127.0.0.1:" + std::to_string(port) + "/cognitiveservices/v1";
    s.api_key = "key-tls-1234";
    SpeechParams p;
    p.text = "你好";
    const SynthesisResult r = SsmlEngine(s).synthesize(p);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.error.starts_with("无法连接语音服务")) << r.error;
    EXPECT_NE(r.error.find("certificate"), std::string::npos) << r.error;
    EXPECT_EQ(reached, 0);
    server.stop();
    stdfs::remove_all(dir);
}

}  // namespace
}  // namespace tv::speech
