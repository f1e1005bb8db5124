/*
 * Runs an HTTPS server on the loopback address that plays the SMS gateway for tests. The
 * constructor prepares a certificate directory, registers one POST route and starts listening.
 * Each request goes through handle, which decodes and checks it, records it and answers in the
 * mode the test chose last. Tests read the records back through calls and last_code. The mutex
 * guards the mode, the rspcod and the call list, which test code and request handling both touch.
 */
#include "accounts/fake_sms_gateway.hpp"

#include <stdlib.h>

#include <chrono>
#include <thread>

#include "common/crypto.hpp"
#include "socket/program_fixture.hpp"
#include "socket/test_cert.hpp"

namespace tv::testing {
namespace {

// How long a silent gateway holds a request: well past the tests' client time-out, yet
// short enough that stopping the server does not wait long.
constexpr auto kSilence = std::chrono::milliseconds(1500);

// Compared as a whole with the keys received, so a missing, extra or swapped key makes the request
// fail.
const std::vector<std::string> kKeyOrder = {"ecName", "apId", "templateId", "mobiles",
                                            "params", "sign", "addSerial",  "mac"};

}  // namespace

FakeSmsGateway::FakeSmsGateway(GatewaySettings settings) : settings_(std::move(settings)) {
    std::string pattern = "/tmp/tv_smsgw_XXXXXX";
    // mkdtemp writes the real name over the X's in place, so it needs the string's own buffer, and
    // pattern holds the directory's path afterwards.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    sockettest::install_cert(sockettest::make_self_signed_cert(), dir_);
    app_ = std::make_unique<http::App>("sms-gateway");
    // The handler keeps a pointer to this object, so the object must not move while the server
    // runs.
    app_->post("/sms/tmpsubmit", [this](http::Request& req) { return handle(req); });
    server_ = std::make_unique<http::Server>(*app_);
    const auto port = static_cast<std::uint16_t>(sockettest::pick_free_port());
    server_->listen_tls("127.0.0.1", port, dir_ / "cert.pem", dir_ / "key.pem");
    url_ = "https://127.0.0.1:" + std::to_string(port) + "/sms/tmpsubmit";
}

FakeSmsGateway::~FakeSmsGateway() {
    // Stopping comes first because handle uses members that are about to be destroyed. The
    // error_code overload keeps a failed removal from throwing out of the destructor.
    server_->stop();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

void FakeSmsGateway::set_mode(Mode mode, std::string rspcod) {
    std::lock_guard lock(mu_);
    mode_ = mode;
    rspcod_ = std::move(rspcod);
}

std::vector<GatewayCall> FakeSmsGateway::calls() const {
    std::lock_guard lock(mu_);
    return calls_;
}

std::string FakeSmsGateway::last_code(const std::string& phone) const {
    std::lock_guard lock(mu_);
    for (auto it = calls_.rbegin(); it != calls_.rend(); ++it)
        if (it->document.is_object() && it->document.value("mobiles", "") == phone) return it->code;
    return "";
}

http::Response FakeSmsGateway::handle(const http::Request& req) {
    GatewayCall call;
    call.content_type = req.headers.get_or("Content-Type");
    call.raw_body = req.body;
    if (auto decoded = crypto::base64_decode(req.body)) {
        if (auto doc = json::try_parse(*decoded); doc && doc->is_object()) {
            call.document = *doc;
            // Keys are gathered in iteration order; a body that does not decode leaves the list
            // empty and so fails the order check.
            for (const auto& item : doc->items()) call.keys.push_back(item.key());
        }
    }
    call.keys_in_order = call.keys == kKeyOrder;
    if (call.document.is_object()) {
        const Json& d = call.document;
        const std::string params = d.value("params", "");
        // params is JSON text inside a JSON string: ["0427"] gives the code 0427, while two
        // elements or a bare number leave it empty.
        if (auto p = json::try_parse(params);
            p && p->is_array() && p->size() == 1 && (*p)[0].is_string())
            call.code = (*p)[0].get<std::string>();
        // The gateway's own view of the code: its copy of the settings, the values sent.
        const std::string expected = crypto::md5_hex(
            settings_.ec_name + settings_.ap_id + settings_.secret_key + settings_.template_id +
            d.value("mobiles", "") + params + settings_.sign + settings_.add_serial);
        // The hash takes four of these values from the settings, so a correct mac alone would not
        // show that the request's own fields match them.
        call.mac_ok = d.value("mac", "") == expected &&
                      d.value("ecName", "") == settings_.ec_name &&
                      d.value("apId", "") == settings_.ap_id &&
                      d.value("templateId", "") == settings_.template_id &&
                      d.value("sign", "") == settings_.sign &&
                      d.value("addSerial", "") == settings_.add_serial;
    }
    Mode mode;
    std::string rspcod;
    {
        std::lock_guard lock(mu_);
        // Recording comes before the verdict, so refused and silent calls are visible to the test
        // too. The mode is copied under the same lock, and the silent sleep later runs without it.
        calls_.push_back(call);
        mode = mode_;
        rspcod = rspcod_;
    }
    // A malformed or wrongly signed request gets this answer in every mode.
    if (!call.keys_in_order || !call.mac_ok)
        return http::Response::json({{"success", false}, {"rspcod", "IllegalMac"}});
    switch (mode) {
        case Mode::success:
            return http::Response::json(
                {{"rspcod", "success"}, {"msgGroup", "0601"}, {"success", true}});
        case Mode::rspcod_only:
            return http::Response::json({{"rspcod", "success"}});
        case Mode::rspcod_failure:
            return http::Response::json({{"rspcod", rspcod}, {"success", false}});
        case Mode::no_rspcod:
            return http::Response::json({{"success", false}});
        case Mode::status_500:
            return http::Response::json({{"error", "internal"}}, 500);
        case Mode::not_json:
            return http::Response::text("<html>busy</html>", "text/html");
        case Mode::silent:
            std::this_thread::sleep_for(kSilence);
            return http::Response::json({{"rspcod", "success"}});
    }
    return http::Response::json({{"rspcod", "unreachable"}});
}

}  // namespace tv::testing
