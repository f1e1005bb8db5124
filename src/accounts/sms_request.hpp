#pragma once
// The SMS gateway's settings and the request document it expects: the fields in their fixed
// order, the MD5 authentication code over them, and the Base64 body in the gateway's JSON
// dialect (non-ASCII as \uXXXX, ", " and ": " separators).
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tv::accounts {

using SmsEnvLookup = std::function<std::optional<std::string>(const char*)>;

struct SmsSettings {
    std::string ec_name;             // SMS_EC_NAME
    std::string ap_id;               // SMS_AP_ID
    std::string secret_key;          // SMS_SECRET_KEY: only mixed into the MAC, never sent
    std::string verify_template_id;  // SMS_VERIFY_TEMPLATE_ID
    std::string sign_template;       // SMS_SIGN_TEMPLATE
    std::string add_serial;          // SMS_ADD_SERIAL
    std::string api_url;             // SMS_API_URL
    // SMS_CA_FILE: authorities to trust instead of the system's (a gateway with a private CA).
    std::string ca_file;
    // SMS_TLS_SECLEVEL: an OpenSSL security level for an old gateway that cannot meet the
    // platform's default; empty keeps the default.
    std::string tls_security_level;
    std::chrono::milliseconds timeout{30000};

    static SmsSettings from_env(const SmsEnvLookup& env);
    // Every value that must never reach a log line or an answer.
    std::vector<std::string> secrets() const;
};

// The `params` text: a JSON array holding the code as a string, e.g. ["123456"].
std::string sms_params(std::string_view code);

// MD5 (lower-case hex) of ecName, apId, secret, templateId, phone, params, sign, addSerial.
std::string sms_mac(const SmsSettings& s, std::string_view phone, std::string_view params);

// The document's members in the gateway's order: ecName, apId, templateId, mobiles, params,
// sign, addSerial, mac.
std::vector<std::pair<std::string, std::string>> sms_request_fields(const SmsSettings& s,
                                                                    std::string_view phone,
                                                                    std::string_view code);

// A flat object of strings as the gateway reads it: {"k": "v", "k2": "v2"}, every character
// outside ASCII escaped as \uXXXX (UTF-16 surrogate pairs beyond the BMP).
std::string sms_json_text(const std::vector<std::pair<std::string, std::string>>& fields);

// The whole request body: Base64 (standard alphabet, padded) of sms_json_text.
std::string sms_request_body(const SmsSettings& s, std::string_view phone, std::string_view code);

}  // namespace tv::accounts
