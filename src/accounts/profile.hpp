#pragma once
// The logged-in teacher's own profile: read it, and change name, subject, phone and e-mail.
#include "accounts/answer.hpp"
#include "data_manager/accounts.hpp"
#include "http/session.hpp"

namespace tv::accounts {

class Profile {
  public:
    explicit Profile(data::AccountStore& accounts) : accounts_(accounts) {}

    // The account record without its password.
    Answer read(const http::Session& session);
    // body: the parsed request body, or null when it was not JSON.
    Answer update(const http::Session& session, const Json* body);
    // A fresh key for the task-data addresses in place of the old one (see user_key.hpp).
    Answer replace_user_key(const http::Session& session);

  private:
    data::AccountStore& accounts_;
};

}  // namespace tv::accounts
