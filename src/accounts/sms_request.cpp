/*
 * Turns the environment settings, a phone and a code into the Base64 text that is posted to the
 * gateway. sms_request_body runs the whole path: the fields are assembled, the MAC is computed
 * over the raw values, the JSON is written, and the result is encoded. The JSON is produced by
 * hand because its member order, spacing and escapes are fixed, so a change in quoted or
 * sms_json_text changes the bytes sent.
 */
#include "accounts/sms_request.hpp"

#include "common/crypto.hpp"
#include "common/text.hpp"

namespace tv::accounts {
namespace {

// Writes four hex digits from the highest down: for 0x4e2d the shifts 12, 8, 4 and 0 give 4, e, 2
// and d. The unit must fit in 16 bits, since higher bits are dropped.
void append_u16(std::string& out, unsigned unit) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(unit >> shift) & 0xF]);
}

// In the switch, continue moves on to the next character, while break leaves the character to the
// range tests below.
std::string quoted(std::string_view utf8) {
    std::string out = "\"";
    for (char32_t cp : text::to_u32(utf8)) {
        switch (cp) {
            case U'"':
                out += "\\\"";
                continue;
            case U'\\':
                out += "\\\\";
                continue;
            case U'\n':
                out += "\\n";
                continue;
            case U'\r':
                out += "\\r";
                continue;
            case U'\t':
                out += "\\t";
                continue;
            case U'\b':
                out += "\\b";
                continue;
            case U'\f':
                out += "\\f";
                continue;
            default:
                break;
        }
        if (cp < 0x20) {
            append_u16(out, static_cast<unsigned>(cp));
        } else if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x10000) {
            append_u16(out, static_cast<unsigned>(cp));
        } else {
            const unsigned v = static_cast<unsigned>(cp) - 0x10000;
            append_u16(out, 0xD800 + (v >> 10));
            append_u16(out, 0xDC00 + (v & 0x3FF));
        }
    }
    out += '"';
    return out;
}

// An unset variable and an empty one look the same to the rest of the code.
std::string env_or_empty(const SmsEnvLookup& env, const char* name) {
    auto v = env(name);
    return v ? *v : std::string();
}

}  // namespace

SmsSettings SmsSettings::from_env(const SmsEnvLookup& env) {
    SmsSettings s;
    s.ec_name = env_or_empty(env, "SMS_EC_NAME");
    s.ap_id = env_or_empty(env, "SMS_AP_ID");
    s.secret_key = env_or_empty(env, "SMS_SECRET_KEY");
    s.verify_template_id = env_or_empty(env, "SMS_VERIFY_TEMPLATE_ID");
    s.sign_template = env_or_empty(env, "SMS_SIGN_TEMPLATE");
    s.add_serial = env_or_empty(env, "SMS_ADD_SERIAL");
    s.api_url = env_or_empty(env, "SMS_API_URL");
    s.ca_file = env_or_empty(env, "SMS_CA_FILE");
    // Trimmed because it ends up inside an OpenSSL cipher string. A value of blanks alone becomes
    // empty and so keeps the platform's default.
    s.tls_security_level = text::trim(env_or_empty(env, "SMS_TLS_SECLEVEL"));
    return s;
}

// The CA file and the TLS level are left out. Unset settings appear as empty strings, which a
// caller that searches text for these values must allow for.
std::vector<std::string> SmsSettings::secrets() const {
    return {ec_name, ap_id, secret_key, verify_template_id, sign_template, add_serial, api_url};
}

// This text is itself a string value in the document, so sms_json_text escapes its quotes once
// more: ["123456"] is sent as "[\"123456\"]".
std::string sms_params(std::string_view code) {
    return "[" + quoted(code) + "]";
}

// The values are joined with no separator, in an order that must match the gateway's own
// computation. params goes in as sms_params made it, before the escaping of the outer document.
std::string sms_mac(const SmsSettings& s, std::string_view phone, std::string_view params) {
    std::string all;
    all += s.ec_name;
    all += s.ap_id;
    all += s.secret_key;
    all += s.verify_template_id;
    all += phone;
    all += params;
    all += s.sign_template;
    all += s.add_serial;
    return crypto::md5_hex(all);
}

std::vector<std::pair<std::string, std::string>> sms_request_fields(const SmsSettings& s,
                                                                    std::string_view phone,
                                                                    std::string_view code) {
    // Built once and used for both the field and the MAC, so the two can't differ.
    const std::string params = sms_params(code);
    return {
        {"ecName", s.ec_name},
        {"apId", s.ap_id},
        {"templateId", s.verify_template_id},
        {"mobiles", std::string(phone)},
        {"params", params},
        {"sign", s.sign_template},
        {"addSerial", s.add_serial},
        {"mac", sms_mac(s, phone, params)},
    };
}

// Members are written in the order given, which a map type might not keep. An empty list gives {}.
std::string sms_json_text(const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string out = "{";
    bool first = true;
    for (const auto& [key, value] : fields) {
        if (!first) out += ", ";
        first = false;
        out += quoted(key);
        out += ": ";
        out += quoted(value);
    }
    out += "}";
    return out;
}

std::string sms_request_body(const SmsSettings& s, std::string_view phone, std::string_view code) {
    return crypto::base64_encode(sms_json_text(sms_request_fields(s, phone, code)));
}

}  // namespace tv::accounts
