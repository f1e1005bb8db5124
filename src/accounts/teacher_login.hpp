#pragma once
// Captcha issue and the teacher's login, logout and who-am-I, as rules over the data store
// and the request's session. Each answer is a status and a JSON body for the route to send.
#include <string>

#include "accounts/answer.hpp"
#include "accounts/captcha/renderer.hpp"
#include "accounts/login_guard.hpp"
#include "common/json.hpp"
#include "data_manager/data_store.hpp"
#include "http/session.hpp"

namespace tv::accounts {

class TeacherLogin {
  public:
    // renderer may be null: the captcha service then answers "not installed".
    TeacherLogin(data::DataStore& store, LoginGuard& guard, const captcha::Renderer* renderer);

    Answer get_captcha();
    // body: the parsed request body, or null when it was not JSON.
    Answer login(const std::string& address, const Json* body, http::Session& session);
    Answer logout(http::Session& session);
    Answer current(const http::Session& session);
    Answer check_admin(const http::Session& session);

    // Four independently drawn decimal digits.
    static std::string make_code();

  private:
    Answer login_checked(const std::string& address, const Json& body, http::Session& session);

    data::DataStore& store_;
    LoginGuard& guard_;
    const captcha::Renderer* renderer_;
};

}  // namespace tv::accounts
