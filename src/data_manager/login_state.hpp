#pragma once
// Who is logged in: the teacher (and a private student) recorded in the request's session.
// Outside a request there is no session; callers pass null and get "nobody".
#include <optional>
#include <string>

#include "common/json.hpp"
#include "data_manager/accounts.hpp"
#include "http/session.hpp"

namespace tv::data {

inline constexpr const char* kCurrentTeacher = "current_teacher";
inline constexpr const char* kTeacherInfo = "teacher_info";
inline constexpr const char* kCurrentStudent = "current_student";

// The session's `current_teacher`, or nullopt (also for a non-text or empty value).
std::optional<std::string> get_current_teacher(const http::Session* session);
// The session's `teacher_info` object, or null.
Json get_current_user_info(const http::Session* session);
void set_current_user(http::Session& session, const std::string& username, Json info);
// Removes `current_teacher` and `teacher_info`; the private student stays.
void clear_current_user(http::Session& session);

// The session's `current_student` object, or null.
Json get_current_student(const http::Session* session);
void set_current_student(http::Session& session, Json student);
void clear_current_student(http::Session& session);

// Whether the logged-in teacher's account record says role "admin", read afresh from the
// account store, so a role change counts from the next request on.
bool is_admin(const http::Session* session, AccountStore& accounts);

}  // namespace tv::data
