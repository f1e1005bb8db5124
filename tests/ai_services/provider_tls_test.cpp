// HTTPS to the provider verifies the certificate: a provider whose certificate no trusted
// authority signed is never sent the request (nor the key).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "ai_services/chat_call.hpp"
#include "common/log.hpp"
#include "http/server.hpp"
#include "socket/program_fixture.hpp"
#include "socket/test_cert.hpp"

namespace tv::ai_services {
namespace {
namespace stdfs = std::filesystem;

// Starts an in-process HTTPS server whose certificate is self-signed, then points the provider
// call at it and expects no result. The route only counts requests, so a count of zero shows that
// nothing got past the handshake. The log must hold the error line and mention the certificate,
// which tells this refusal apart from a plain connection failure.
TEST(ProviderTlsTest, UntrustedCertificateIsRefused) {
    std::string pattern = "/tmp/tv_tls_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const stdfs::path dir = pattern;
    const auto cert = sockettest::make_self_signed_cert();
    sockettest::install_cert(cert, dir);

    std::atomic<int> reached{0};
    http::App app("tls-test");
    app.post("/v1/chat/completions", [&reached](http::Request&) {
        ++reached;
        return http::Response::json({{"choices", Json::array()}});
    });
    http::Server server(app);
    const auto port = static_cast<std::uint16_t>(sockettest::pick_free_port());
    server.listen_tls("127.0.0.1", port, dir / "cert.pem", dir / "key.pem");

    // Empties the log first, so the search below sees only what is written from this call on.
    log::drain();
    const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/v1";
    EXPECT_EQ(call_ai_model_for_html("p", "m", url, "sk-tls-key-1234", {}), std::nullopt);
    EXPECT_EQ(reached, 0);
    std::string log;
    for (const auto& piece : log::drain()) log += piece;
    EXPECT_NE(log.find("[ERR] call_ai_model_for_html 异常: "), std::string::npos);
    EXPECT_NE(log.find("certificate"), std::string::npos) << log;
    server.stop();
    stdfs::remove_all(dir);
}

}  // namespace
}  // namespace tv::ai_services
