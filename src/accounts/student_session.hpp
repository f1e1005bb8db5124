#pragma once
// A private student's login carries a generation, as a teacher's does: a teacher resetting
// the student's password or deleting the student raises it, and every browser logged in as
// that student before is logged out. A login with the school's initial password is held to
// the password change on the server, not only in the page.
#include <optional>
#include <string>

#include "common/json.hpp"
#include "data_manager/session_generations.hpp"
#include "http/request.hpp"
#include "http/response.hpp"
#include "http/session.hpp"

namespace tv::accounts {

inline constexpr const char* kStudentGeneration = "student_generation";
inline constexpr const char* kStudentMustChange = "student_must_change_password";

// After a student login (or the student's own password change): the student's generation,
// and the hold when the password used was the initial one.
void stamp_student_session(http::Session& session, data::SessionGenerations& generations,
                           bool must_change);

// Every request with a student login: a session of an older generation is logged out.
void keep_student_session(http::Session& session, data::SessionGenerations& generations);

// While the hold is on, the student routes answer 403 "请先修改初始密码", but for the
// password change itself, /api/student/current and /api/student/logout.
std::optional<http::Response> hold_student_for_password_change(const http::Request& req);

}  // namespace tv::accounts
