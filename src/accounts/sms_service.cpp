/*
 * Checks a phone number, posts the code to the gateway and reduces the outcome to an SmsResult.
 * The stages run in a fixed order: number format, gateway address, transport, HTTP status, JSON
 * shape, then the gateway's own verdict, and the first that fails decides the message. Exceptions
 * end as a failed result too, so bulk sending can go on with the next phone. Error details go to
 * the log with setting values masked.
 */
#include "accounts/sms_service.hpp"

#include <algorithm>
#include <cstdint>
#include <thread>

#include "common/crypto.hpp"
#include "common/log.hpp"
#include "common/regex.hpp"
#include "common/text.hpp"

namespace tv::accounts {
namespace {

// Built on the first call and then shared; C++ makes that initialisation thread-safe, so
// concurrent requests need no lock here.
const Regex& phone_pattern() {
    static const Regex pattern(R"(1[3-9]\d{9})");
    return pattern;
}

SmsResult fail(std::string message) {
    return {false, std::move(message)};
}

// The host part of a URL, which a transport error may quote.
std::string host_of(const std::string& url) {
    auto start = url.find("://");
    start = start == std::string::npos ? 0 : start + 3;
    auto end = url.find_first_of(":/?#", start);
    return url.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

}  // namespace

std::string generate_sms_code() {
    // Rejection sampling keeps the 900 000 values equally likely.
    constexpr std::uint32_t kSpan = 900000;
    // The largest multiple of 900000 that fits is 4294800000. Draws from there up are thrown away,
    // since keeping them would favour the lowest codes. A draw of 900001 is kept and gives 100000
    // + 1 = 100001.
    constexpr std::uint32_t kLimit = UINT32_MAX - UINT32_MAX % kSpan;
    for (;;) {
        const std::string bytes = crypto::random_bytes(4);
        std::uint32_t v = 0;
        for (unsigned char b : bytes) v = (v << 8) | b;
        if (v < kLimit) return std::to_string(100000 + v % kSpan);
    }
}

bool verify_phone_format(std::string_view phone) {
    return phone_pattern().full_match(phone);
}

SMSService::SMSService(SmsSettings settings, Sleep sleep)
    : settings_(std::move(settings)), sleep_(std::move(sleep)) {
    // Calling an empty std::function throws, so a missing sleep is replaced by a real one here.
    if (!sleep_) sleep_ = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
}

std::string SMSService::redacted(std::string text) const {
    std::vector<std::string> values = settings_.secrets();
    values.push_back(host_of(settings_.api_url));
    // Longer values first, so a value that contains another is hidden whole; one or two
    // characters would garble the reason and give little away.
    std::sort(values.begin(), values.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    for (const std::string& v : values)
        if (v.size() >= 3) text = text::replace_all(text, v, "***");
    return text;
}

bool SMSService::configured() const {
    return !text::trim(settings_.api_url).empty();
}

SmsResult SMSService::send_verification_code(const std::string& phone,
                                             const std::string& verify_code,
                                             const std::string& validity) {
    try {
        if (!verify_phone_format(phone)) return fail("无效的手机号码格式");
        if (!configured()) {
            log::line("⚠️ 未配置短信网关（SMS_API_URL），验证码未发送");
            return fail(kSmsNotConfigured);
        }
        const std::string body = sms_request_body(settings_, phone, verify_code);
        log::line("📱 发送短信验证码到 " + phone + "，有效期" + validity + "分钟");

        SmsPostResult answer = http_.post(settings_.api_url, body, settings_.timeout,
                                          {settings_.ca_file, settings_.tls_security_level});
        // Two texts come back from a failed transport: error is for the log and is masked first,
        // reason goes to the user as it is.
        if (!answer.ok) {
            log::line("❌ 发送短信验证码失败: " + redacted(answer.error));
            return fail("发送失败: " + answer.reason);
        }
        // Other 2xx codes count as failures as well.
        if (answer.status != 200) return fail("HTTP错误: " + std::to_string(answer.status));

        std::string parse_error;
        auto parsed = json::try_parse(answer.body, &parse_error);
        if (!parsed || !parsed->is_object()) {
            log::line("❌ 发送短信验证码失败: " +
                      (parsed ? std::string("网关应答不是JSON对象") : parse_error));
            return fail("发送失败: 短信网关的应答无法识别");
        }
        const Json& result = *parsed;
        const auto rspcod = result.find("rspcod");
        // Either sign is enough: a truthy "success" field, or "rspcod" holding the text "success".
        const bool ok =
            json::truthy_at(result, "success") || (rspcod != result.end() && *rspcod == "success");
        if (ok) return {true, "验证码已发送到" + phone};
        if (rspcod == result.end()) return fail("短信发送失败: 未知错误");
        // A code that is not a string is shown as its JSON text, so 12 reads "12";
        // get<std::string> would throw on it.
        return fail("短信发送失败: " +
                    (rspcod->is_string() ? rspcod->get<std::string>() : rspcod->dump()));
    } catch (const std::exception& e) {
        log::line("❌ 发送短信验证码失败: " + redacted(e.what()));
        return fail("发送失败: 服务器内部错误");
    }
}

Json SMSService::send_bulk_verification_codes(const std::vector<std::string>& phones,
                                              const std::vector<std::string>& verify_codes,
                                              const std::string& validity) {
    Json results = Json::array();
    for (std::size_t i = 0; i < phones.size(); ++i) {
        // With three phones and one code, the second and third phone get drawn codes; surplus
        // codes are ignored.
        const std::string code = i < verify_codes.size() ? verify_codes[i] : generate_sms_code();
        const SmsResult r = send_verification_code(phones[i], code, validity);
        Json entry = Json::object();
        entry["phone"] = phones[i];
        if (r.success) entry["code"] = code;
        entry["success"] = r.success;
        entry["message"] = r.message;
        results.push_back(std::move(entry));
        // The pause also follows failed sends and the last one, so ten phones keep the caller at
        // least 5 s with the default sleep.
        sleep_(std::chrono::milliseconds(500));
    }
    return results;
}

}  // namespace tv::accounts
