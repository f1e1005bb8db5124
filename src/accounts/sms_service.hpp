#pragma once
// The SMS gateway client: sends a verification code as a template message and turns the
// gateway's answer into a success flag and a message for the user. One instance serves the
// whole program; request threads may send through it at the same time.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "accounts/sms_http.hpp"
#include "accounts/sms_request.hpp"
#include "common/json.hpp"

namespace tv::accounts {

struct SmsResult {
    bool success = false;
    std::string message;
};

// What registration and recovery answer when no gateway is set up.
inline constexpr const char* kSmsNotConfigured =
    "本系统没有配置短信服务，无法发送验证码。请联系管理员创建账号或重置密码。";

// A random whole number from 100000 to 999999, as text, from a secure random source.
std::string generate_sms_code();
// 11 digits, "1" then 3..9.
bool verify_phone_format(std::string_view phone);

class SMSService {
  public:
    using Sleep = std::function<void(std::chrono::milliseconds)>;

    explicit SMSService(SmsSettings settings, Sleep sleep = {});

    // validity (minutes) only goes into the log line; the template fixes the message text.
    SmsResult send_verification_code(const std::string& phone, const std::string& verify_code,
                                     const std::string& validity = "5");
    // One object per phone ({phone, code, success, message}, no code when it failed), with a
    // pause of 0.5 s after each send. Missing codes are drawn with generate_sms_code.
    Json send_bulk_verification_codes(const std::vector<std::string>& phones,
                                      const std::vector<std::string>& verify_codes,
                                      const std::string& validity = "5");

    // False when no gateway address is set (SMS_API_URL): nothing can be sent, and the pages
    // offer no registration or recovery by SMS.
    bool configured() const;

  private:
    // The text with every setting value replaced, so a reason never shows one.
    std::string redacted(std::string text) const;

    SmsSettings settings_;
    Sleep sleep_;
    SmsHttp http_;
};

}  // namespace tv::accounts
