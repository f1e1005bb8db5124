#pragma once
// A newcomer's own teacher account, after proving a phone number with an SMS code.
#include <string>

#include "accounts/answer.hpp"
#include "accounts/sms_code_sender.hpp"
#include "data_manager/accounts.hpp"
#include "data_manager/code_store.hpp"

namespace tv::accounts {

class Registration {
  public:
    Registration(data::AccountStore& accounts, data::CodeStore& codes, SmsCodeSender& sender)
        : accounts_(accounts), codes_(codes), sender_(sender) {}

    // body: the parsed request body, or null when it was not JSON.
    Answer send_code(const std::string& address, const Json* body);
    Answer register_teacher(const Json* body);
    // {"success": true, "configured": whether codes can be sent}: the login, registration and
    // recovery pages offer the SMS ways only when they can work.
    Answer sms_status() const;

  private:
    Answer send_code_checked(const std::string& address, const Json& body);
    Answer register_checked(const Json& body);

    data::AccountStore& accounts_;
    data::CodeStore& codes_;
    SmsCodeSender& sender_;
};

}  // namespace tv::accounts
