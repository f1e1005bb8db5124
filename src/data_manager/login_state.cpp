/*
 * Reads and writes the login marks in a session and decides whether a teacher session still
 * counts. A login needs set_current_user() first and stamp_teacher_session() after it;
 * keep_teacher_session() then compares the stamps with the clock and the account's generation.
 * Raising trust in a stored value always begins with a type check, so a malformed mark reads as
 * absent.
 */
#include "data_manager/login_state.hpp"

namespace tv::data {

std::optional<std::string> get_current_teacher(const SessionData* session) {
    if (!session) return std::nullopt;
    const Json* v = session->get(kCurrentTeacher);
    if (!v || !v->is_string() || v->get_ref<const std::string&>().empty()) return std::nullopt;
    return v->get<std::string>();
}

Json get_current_user_info(const SessionData* session) {
    if (!session) return nullptr;
    const Json* v = session->get(kTeacherInfo);
    if (!v || !v->is_object()) return nullptr;
    return *v;
}

// Sets only who is logged in. Without the stamps that follow, a fresh session would be cleared by
// the next keep_teacher_session().
void set_current_user(SessionData& session, const std::string& username, Json info) {
    session.set(kCurrentTeacher, username);
    session.set(kTeacherInfo, std::move(info));
}

void clear_current_user(SessionData& session) {
    session.erase(kCurrentTeacher);
    session.erase(kTeacherInfo);
    session.erase(kIssuedAt);
    session.erase(kLastSeen);
    session.erase(kSessionGeneration);
    session.erase(kMustChangePassword);
}

// Does nothing unless a teacher is already recorded, because the generation is looked up by that
// name.
void stamp_teacher_session(SessionData& session, SessionGenerations& generations, double now,
                           bool must_change) {
    const auto teacher = get_current_teacher(&session);
    if (!teacher) return;
    session.set(kIssuedAt, now);
    session.set(kLastSeen, now);
    session.set(kSessionGeneration, generations.current(*teacher));
    if (must_change)
        session.set(kMustChangePassword, true);
    else
        session.erase(kMustChangePassword);
}

bool keep_teacher_session(SessionData& session, SessionGenerations& generations, double now,
                          double idle_seconds) {
    const auto teacher = get_current_teacher(&session);
    if (!teacher) return false;
    const Json* issued = session.get(kIssuedAt);
    const Json* seen = session.get(kLastSeen);
    const Json* generation = session.get(kSessionGeneration);
    // The sign is checked before the conversion to unsigned: -1 would otherwise turn into the
    // largest 64-bit number instead of being rejected.
    const bool generation_ok =
        generation && generation->is_number_integer() &&
        (generation->is_number_unsigned() || generation->get<std::int64_t>() >= 0) &&
        generation->get<std::uint64_t>() == generations.current(*teacher);
    // The type checks come before the subtraction, which would fail on a missing or non-numeric
    // value. Idling for exactly the limit is still valid: with 43200 seconds the session ends just
    // after 12 hours.
    const bool valid = issued && issued->is_number() && seen && seen->is_number() &&
                       generation_ok && now - seen->get<double>() <= idle_seconds;
    if (!valid) {
        clear_current_user(session);
        return false;
    }
    // A session seen 59 seconds ago is left as it is; at 60 the time is renewed. The recorded
    // activity can thus lag by up to a minute, which shortens the idle time allowed by as much.
    if (now - seen->get<double>() >= kLastSeenRefreshSeconds) session.set(kLastSeen, now);
    return true;
}

// No session is edited here. Each one is cleared when keep_teacher_session() next compares its
// stored generation with the account's.
void end_all_sessions(SessionGenerations& generations, const std::string& username) {
    generations.end_sessions(username);
}

bool must_change_password(const SessionData* session) {
    if (!session) return false;
    const Json* mark = session->get(kMustChangePassword);
    // Only a boolean true counts; a number or text in its place reads as no mark.
    return mark && mark->is_boolean() && mark->get<bool>();
}

Json get_current_student(const SessionData* session) {
    if (!session) return nullptr;
    const Json* v = session->get(kCurrentStudent);
    if (!v || !v->is_object()) return nullptr;
    return *v;
}

void set_current_student(SessionData& session, Json student) {
    session.set(kCurrentStudent, std::move(student));
}

void clear_current_student(SessionData& session) {
    session.erase(kCurrentStudent);
}

// No session, no teacher, an unreadable record and a record that is not an object all answer
// false, so a failed read never grants the role.
bool is_admin(const SessionData* session, AccountStore& accounts) {
    auto teacher = get_current_teacher(session);
    if (!teacher) return false;
    auto record = accounts.get_teacher_info(*teacher);
    if (!record.ok() || !record.value().is_object()) return false;
    return json::string_or(record.value(), "role") == "admin";
}

}  // namespace tv::data
