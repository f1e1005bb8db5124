#pragma once
// Routes of the captcha and the teacher login.
#include "accounts/teacher_login.hpp"
#include "http/app.hpp"

namespace tv::accounts {

void register_login_routes(http::App& app, TeacherLogin& login);

}  // namespace tv::accounts
