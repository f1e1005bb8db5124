#pragma once
// /api/login/private-student, /api/student/password, /api/login/guest, /api/public/tasks.
#include "accounts/student_login.hpp"
#include "http/app.hpp"

namespace tv::accounts {

void register_student_routes(http::App& app, StudentLogin& login);

}  // namespace tv::accounts
