#pragma once
// One server for a whole socket test suite: a fresh program folder, two free ports, the
// suite's settings, and (when asked) a certificate the tests trust. Each suite derives
// from SocketSuite<itself>, so each has its own server.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>

#include "socket/http_client.hpp"
#include "socket/program_fixture.hpp"
#include "socket/test_cert.hpp"

namespace tv::sockettest {

struct SuiteServer {
    // Settings beside the two ports.
    std::map<std::string, std::string> env{};
    // Installs a self-signed certificate before the first start and writes it where
    // ca_file_ names, for clients to trust.
    bool certificate = false;
    // Which listeners must accept before the tests run.
    bool wait_http = true;
    bool wait_https = false;
    // Runs on the fresh program folder before the start.
    std::function<void(ProgramFolder&)> before_start{};
};

template <typename Suite>
class SocketSuite : public ::testing::Test {
  protected:
    static void start_server(const SuiteServer& s) {
        folder_ = std::make_unique<ProgramFolder>();
        if (s.certificate) {
            const TestCert cert = make_self_signed_cert();
            // Placed before the first start: start-up copies shipped data only where missing.
            install_cert(cert, folder_->data_folder());
            ca_file_ = (folder_->path().parent_path() / "trusted.pem").string();
            write_file(ca_file_, cert.cert_pem);
        }
        if (s.before_start) s.before_start(*folder_);
        std::tie(http_port_, https_port_) = pick_two_free_ports();
        auto env = port_env(http_port_, https_port_);
        for (const auto& [name, value] : s.env) env[name] = value;
        program_ = std::make_unique<Program>(*folder_, env);
        program_->start();
        ready_ = program_->wait_ready() && (!s.wait_http || program_->wait_accepting(http_port_)) &&
                 (!s.wait_https || program_->wait_accepting(https_port_));
    }
    static void TearDownTestSuite() {
        program_.reset();
        folder_.reset();
    }
    void SetUp() override {
        ASSERT_TRUE(ready_) << "server did not come up; console:\n" << program_->output();
    }

    // A raw connection to the plain listener, or to the TLS one with its handshake done.
    static RawConnection open(bool tls) { return connect_raw(tls ? https_port_ : http_port_, tls); }

    static inline std::unique_ptr<ProgramFolder> folder_;
    static inline std::unique_ptr<Program> program_;
    static inline std::string ca_file_;
    static inline int http_port_ = 0;
    static inline int https_port_ = 0;
    static inline bool ready_ = false;
};

}  // namespace tv::sockettest
