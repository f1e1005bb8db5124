#pragma once
// Sending a fresh SMS code to a phone, shared by password recovery and registration: the send
// limits, the code entry in the short-lived store and the gateway call.
#include <optional>
#include <string>

#include "accounts/answer.hpp"
#include "accounts/sms_send_limiter.hpp"
#include "accounts/sms_service.hpp"
#include "data_manager/code_store.hpp"

namespace tv::accounts {

inline constexpr double kSmsCodeLifetime = 300;
inline constexpr const char* kSmsValidityMinutes = "5";

// The refusal for a code check that did not pass (wrong_message for a wrong code), or nullopt.
std::optional<Answer> sms_code_refusal(data::SmsCodeCheck check, const char* wrong_message);

class SmsCodeSender {
  public:
    SmsCodeSender(data::CodeStore& codes, SMSService& sms, SmsSendLimiter& limiter);

    // Counts a send from address to phone, or the refusal that says how long to wait.
    std::optional<Answer> admit(const std::string& address, const std::string& phone);
    // Stores a new code for phone (username null for a registration code), prints
    // `announce` followed by the phone, and sends the code. The answer carries the gateway's
    // message; after a failed send the phone may ask again at once.
    Answer send(const std::string& phone, std::optional<std::string> username,
                const std::string& announce);
    // Whether codes can be sent at all (a gateway is set up).
    bool available() const { return sms_.configured(); }

  private:
    data::CodeStore& codes_;
    SMSService& sms_;
    SmsSendLimiter& limiter_;
};

}  // namespace tv::accounts
