#pragma once
// /api/admin/teachers: the administrator's teacher accounts.
#include "accounts/teacher_admin.hpp"
#include "http/app.hpp"

namespace tv::accounts {

void register_admin_routes(http::App& app, TeacherAdmin& admin);

}  // namespace tv::accounts
