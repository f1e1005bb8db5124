#include "accounts/sms_code_sender.hpp"

#include "common/log.hpp"

namespace tv::accounts {

SmsCodeSender::SmsCodeSender(data::CodeStore& codes, SMSService& sms, SmsSendLimiter& limiter)
    : codes_(codes), sms_(sms), limiter_(limiter) {}

std::optional<Answer> SmsCodeSender::admit(const std::string& address, const std::string& phone) {
    const long wait = limiter_.reserve(address, phone);
    if (wait == 0) return std::nullopt;
    Answer answer = refusal("发送过于频繁，请" + std::to_string(wait) + "秒后再试");
    answer.body["retry_after"] = wait;
    return answer;
}

Answer SmsCodeSender::send(const std::string& phone, std::optional<std::string> username,
                           const std::string& announce) {
    const std::string code = generate_sms_code();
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
