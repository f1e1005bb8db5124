/*
 * Admits, stores and sends SMS codes for registration and recovery. Callers run admit first, which
 * reserves a slot in the limiter, and then send, which gives the phone's slot back on each path
 * where it returns a refusal.
 */
#include "accounts/sms_code_sender.hpp"

#include "common/log.hpp"

namespace tv::accounts {

// Passing and not passing are told apart by the optional: a caller returns the answer if there is
// one and goes on otherwise.
std::optional<Answer> sms_code_refusal(data::SmsCodeCheck check, const char* wrong_message) {
    switch (check) {
        case data::SmsCodeCheck::missing:
            return refusal("验证码不存在或已过期");
        case data::SmsCodeCheck::expired:
            return refusal("验证码已过期");
        case data::SmsCodeCheck::wrong:
            return refusal(wrong_message);
        case data::SmsCodeCheck::dropped:
            return refusal("验证码错误次数过多，请重新获取");
        case data::SmsCodeCheck::ok:
            break;
    }
    return std::nullopt;
}

SmsCodeSender::SmsCodeSender(data::CodeStore& codes, SMSService& sms, SmsSendLimiter& limiter)
    : codes_(codes), sms_(sms), limiter_(limiter) {}

std::optional<Answer> SmsCodeSender::admit(const std::string& address, const std::string& phone) {
    const long wait = limiter_.reserve(address, phone);
    if (wait == 0) return std::nullopt;
    Answer answer = refusal("发送过于频繁，请" + std::to_string(wait) + "秒后再试");
    // The wait is also given as a number, so a page can count down without parsing the message.
    answer.body["retry_after"] = wait;
    return answer;
}

Answer SmsCodeSender::send(const std::string& phone, std::optional<std::string> username,
                           const std::string& announce) {
    if (!available()) {
        limiter_.release_phone(phone);
        log::line("⚠️ 未配置短信网关（SMS_API_URL），验证码未发送");
        return refusal(kSmsNotConfigured);
    }
    const std::string code = generate_sms_code();
    // The entry is stored before the gateway call, so the code can already be checked when the
    // message arrives. With a lifetime of 300, a code made at 1000 gets the expiry 1300, which
    // matches the 5 minutes named to the user.
    codes_.put_sms_code(phone, {code, std::move(username), codes_.now() + kSmsCodeLifetime});
    log::line(announce + phone);
    const SmsResult sent = sms_.send_verification_code(phone, code, kSmsValidityMinutes);
    if (!sent.success) {
        limiter_.release_phone(phone);
        return refusal(sent.message);
    }
    return done(sent.message);
}

}  // namespace tv::accounts
