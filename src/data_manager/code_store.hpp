#pragma once
// Short-lived secrets of password recovery and registration: SMS codes by mobile number and
// password-reset tokens, kept in memory only. One lock guards both maps.
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "common/clock.hpp"

namespace tv::data {

struct SmsCode {
    std::string code;
    std::optional<std::string> username;  // nullopt: a registration code
    double expires_at = 0;
    int wrong_tries = 0;
};

// A code is dropped after this many wrong tries: six digits must not be guessable.
inline constexpr int kMaxWrongSmsCodeTries = 5;

enum class SmsCodeCheck { missing, expired, wrong, dropped, ok };

struct ResetToken {
    std::string username;
    std::string phone;
    double expires_at = 0;
};

// 16 random bytes as 32 lower-case hexadecimal characters.
std::string generate_reset_token();

class CodeStore {
  public:
    explicit CodeStore(const Clock& clock = real_clock());

    // Seconds since the epoch, the unit of the expiry times.
    double now() const { return clock_.epoch_seconds(); }

    // One entry per number: a new code replaces the old one.
    void put_sms_code(const std::string& phone, SmsCode entry);
    std::optional<SmsCode> find_sms_code(const std::string& phone) const;
    bool remove_sms_code(const std::string& phone);
    // Looks the phone's code up and judges it in one step: an expired entry is removed; when
    // `matches` says no, the try is counted and the last allowed wrong try removes the entry
    // (dropped); a matching entry is removed when `take` is set.
    SmsCodeCheck check_sms_code(const std::string& phone,
                                const std::function<bool(const SmsCode&)>& matches, bool take);

    void put_reset_token(const std::string& token, ResetToken entry);
    std::optional<ResetToken> find_reset_token(const std::string& token) const;
    // Looks the token up and removes it in one step.
    std::optional<ResetToken> take_reset_token(const std::string& token);

    // Removes entries whose expiry lies before now; prints a line when anything went.
    void cleanup_expired_data();

    std::size_t sms_code_count() const;
    std::size_t reset_token_count() const;

  private:
    const Clock& clock_;
    mutable std::mutex lock_;
    std::map<std::string, SmsCode> sms_codes_;
    std::map<std::string, ResetToken> reset_tokens_;
};

}  // namespace tv::data
