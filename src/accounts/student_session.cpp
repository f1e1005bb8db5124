/*
 * Ties a student's session to a generation number and holds it while the initial password is in
 * use. Stamping writes the current number and the hold into the session; the keep step compares
 * that number on later requests and drops the login when it differs. The hold is a separate mark
 * that blocks student routes without ending the login.
 */
#include "accounts/student_session.hpp"

#include <cstdint>

#include "common/text.hpp"
#include "data_manager/login_state.hpp"

namespace tv::accounts {
namespace {

std::string key_of(const Json& student) {
    return data::student_session_key(json::string_or(student, "teacher"),
                                     student.value("id", Json()));
}

bool is_student_route(std::string_view path) {
    return text::starts_with(path, "/api/student/");
}

}  // namespace

void stamp_student_session(http::Session& session, data::SessionGenerations& generations,
                           bool must_change) {
    const Json student = data::get_current_student(&session);
    if (!student.is_object()) return;
    session.set(kStudentGeneration, generations.current(key_of(student)));
    // Stamping with false lifts an earlier hold.
    if (must_change)
        session.set(kStudentMustChange, true);
    else
        session.erase(kStudentMustChange);
}

void keep_student_session(http::Session& session, data::SessionGenerations& generations) {
    const Json student = data::get_current_student(&session);
    if (!student.is_object()) return;
    const Json* generation = session.get(kStudentGeneration);
    // A session minted without the number counts as the first generation.
    std::uint64_t held = 0;
    if (generation) {
        // A value of the wrong type becomes the largest number, which matches no generation in
        // practice, so the student is logged out.
        if (!generation->is_number_unsigned())
            held = UINT64_MAX;
        else
            held = generation->get<std::uint64_t>();
    }
    if (held == generations.current(key_of(student))) return;
    data::clear_current_student(session);
    // Both marks go with the login, so the next student in this browser does not inherit them.
    session.erase(kStudentGeneration);
    session.erase(kStudentMustChange);
}

std::optional<http::Response> hold_student_for_password_change(const http::Request& req) {
    const Json* mark = req.session().get(kStudentMustChange);
    if (!mark || !mark->is_boolean() || !mark->get<bool>()) return std::nullopt;
    // A mark left without a student login blocks nothing.
    if (!data::get_current_student(&req.session()).is_object()) return std::nullopt;
    if (!is_student_route(req.path) || req.method == "OPTIONS") return std::nullopt;
    if (req.path == "/api/student/password" || req.path == "/api/student/current" ||
        req.path == "/api/student/logout")
        return std::nullopt;
    return http::Response::error(403, "请先修改初始密码");
}

}  // namespace tv::accounts
