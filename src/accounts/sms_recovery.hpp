#pragma once
// Password recovery by SMS: a code to the account's phone, the code traded for a reset token,
// and the token traded for a new password.
#include <string>

#include "accounts/answer.hpp"
#include "accounts/sms_code_sender.hpp"
#include "data_manager/accounts.hpp"
#include "data_manager/code_store.hpp"
#include "data_manager/login_state.hpp"

namespace tv::accounts {

inline constexpr double kResetTokenLifetime = 600;

class SmsRecovery {
  public:
    SmsRecovery(data::AccountStore& accounts, data::CodeStore& codes, SmsCodeSender& sender,
                data::SessionGenerations& sessions)
        : accounts_(accounts), codes_(codes), sender_(sender), sessions_(sessions) {}

    // body: the parsed request body, or null when it was not JSON.
    Answer send_code(const std::string& address, const Json* body);
    Answer verify_code(const Json* body);
    Answer reset_password(const Json* body);

  private:
    Answer send_code_checked(const std::string& address, const Json& body);
    Answer reset_checked(const Json& body);

    data::AccountStore& accounts_;
    data::CodeStore& codes_;
    SmsCodeSender& sender_;
    data::SessionGenerations& sessions_;
};

}  // namespace tv::accounts
