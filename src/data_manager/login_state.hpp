#pragma once
// Who is logged in: the teacher (and a private student) recorded in the request's session.
// Outside a request there is no session; callers pass null and get "nobody".
#include <optional>
#include <string>

#include "common/json.hpp"
#include "common/session_data.hpp"
#include "data_manager/accounts.hpp"
#include "data_manager/session_generations.hpp"

namespace tv::data {

inline constexpr const char* kCurrentTeacher = "current_teacher";
inline constexpr const char* kTeacherInfo = "teacher_info";
inline constexpr const char* kCurrentStudent = "current_student";
// Carried by every teacher session (see docs/session-cookie.md).
inline constexpr const char* kIssuedAt = "issued_at";                    // seconds since the epoch
inline constexpr const char* kLastSeen = "last_seen";                    // seconds since the epoch
inline constexpr const char* kSessionGeneration = "session_generation";  // the account's number
// Set by a login with the default initial password until the password is changed.
inline constexpr const char* kMustChangePassword = "must_change_password";

inline constexpr double kDefaultSessionIdleSeconds = 12 * 3600;
// A session's last_seen is renewed (and the cookie re-sent) at most this often.
inline constexpr double kLastSeenRefreshSeconds = 60;

// The session's `current_teacher`, or nullopt (also for a non-text or empty value).
std::optional<std::string> get_current_teacher(const SessionData* session);
// The session's `teacher_info` object, or null.
Json get_current_user_info(const SessionData* session);
void set_current_user(SessionData& session, const std::string& username, Json info);
// Removes `current_teacher`, `teacher_info` and the marks of the teacher's session; the
// private student stays.
void clear_current_user(SessionData& session);

// Gives a teacher session just logged in (or re-issued after a password change) its issue
// time, last activity and the account's current session generation; `must_change` sets or
// clears the "must change password" mark.
void stamp_teacher_session(SessionData& session, SessionGenerations& generations, double now,
                           bool must_change = false);
// Checks the request's teacher session: it ends (the teacher leaves the session) when it
// lacks its issue time, last activity or generation, when the account's generation has moved
// on, or when it was idle longer than idle_seconds. A session still valid gets its last
// activity renewed once kLastSeenRefreshSeconds have passed. True when a teacher session
// remains.
bool keep_teacher_session(SessionData& session, SessionGenerations& generations, double now,
                          double idle_seconds);
// Ends every session of the account (logout, password change, account deletion): cookies
// issued before no longer count.
void end_all_sessions(SessionGenerations& generations, const std::string& username);
// Whether the session carries the "must change password" mark.
bool must_change_password(const SessionData* session);

// The session's `current_student` object, or null.
Json get_current_student(const SessionData* session);
void set_current_student(SessionData& session, Json student);
void clear_current_student(SessionData& session);

// Whether the logged-in teacher's account record says role "admin", read afresh from the
// account store, so a role change counts from the next request on.
bool is_admin(const SessionData* session, AccountStore& accounts);

}  // namespace tv::data
