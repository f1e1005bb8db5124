#pragma once
// A small SMS gateway on 127.0.0.1 over HTTPS (a certificate made by the test) for the
// client's tests. It reads a request as the real gateway does: Base64 body, a JSON document
// whose keys come in the gateway's order, and the MD5 authentication code over the eight
// values; then answers as the test says: success, an rspcod failure, status 500, or nothing
// until the client gives up.
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "http/app.hpp"
#include "http/server.hpp"

namespace tv::testing {

struct GatewaySettings {
    std::string ec_name = "示例学校";
    std::string ap_id = "ap-test";
    std::string secret_key = "s3cret-gw-key";
    std::string template_id = "0123456789abcdef0123456789abcdef";
    std::string sign = "SIGN12345";
    std::string add_serial = "";
};

struct GatewayCall {
    std::string content_type;
    std::string raw_body;
    std::vector<std::string> keys;  // in the order sent
    Json document;                  // null when the body was not Base64 JSON
    bool keys_in_order = false;
    bool mac_ok = false;
    std::string code;  // the code read from params
};

class FakeSmsGateway {
  public:
    enum class Mode {
        success,
        rspcod_only,
        rspcod_failure,
        no_rspcod,
        status_500,
        not_json,
        silent
    };

    explicit FakeSmsGateway(GatewaySettings settings = {});
    ~FakeSmsGateway();
    FakeSmsGateway(const FakeSmsGateway&) = delete;
    FakeSmsGateway& operator=(const FakeSmsGateway&) = delete;

    // https://127.0.0.1:<port>/sms/tmpsubmit
    const std::string& url() const { return url_; }
    // The certificate to trust (PEM).
    std::filesystem::path ca_file() const { return dir_ / "cert.pem"; }
    const GatewaySettings& settings() const { return settings_; }

    void set_mode(Mode mode, std::string rspcod = "");
    std::vector<GatewayCall> calls() const;
    // The code of the last call to phone, "" when none.
    std::string last_code(const std::string& phone) const;

  private:
    http::Response handle(const http::Request& req);

    GatewaySettings settings_;
    std::filesystem::path dir_;
    std::string url_;
    mutable std::mutex mu_;
    Mode mode_ = Mode::success;
    std::string rspcod_;
    std::vector<GatewayCall> calls_;
    std::unique_ptr<http::App> app_;
    std::unique_ptr<http::Server> server_;
};

}  // namespace tv::testing
