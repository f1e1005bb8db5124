#include "data_manager/login_state.hpp"

namespace tv::data {

std::optional<std::string> get_current_teacher(const http::Session* session) {
    if (!session) return std::nullopt;
    const Json* v = session->get(kCurrentTeacher);
    if (!v || !v->is_string() || v->get_ref<const std::string&>().empty()) return std::nullopt;
    return v->get<std::string>();
}

Json get_current_user_info(const http::Session* session) {
    if (!session) return nullptr;
    const Json* v = session->get(kTeacherInfo);
    if (!v || !v->is_object()) return nullptr;
    return *v;
}

void set_current_user(http::Session& session, const std::string& username, Json info) {
    session.set(kCurrentTeacher, username);
    session.set(kTeacherInfo, std::move(info));
}

void clear_current_user(http::Session& session) {
    session.erase(kCurrentTeacher);
    session.erase(kTeacherInfo);
}

Json get_current_student(const http::Session* session) {
    if (!session) return nullptr;
    const Json* v = session->get(kCurrentStudent);
    if (!v || !v->is_object()) return nullptr;
    return *v;
}

void set_current_student(http::Session& session, Json student) {
    session.set(kCurrentStudent, std::move(student));
}

void clear_current_student(http::Session& session) {
    session.erase(kCurrentStudent);
}

bool is_admin(const http::Session* session, AccountStore& accounts) {
    auto teacher = get_current_teacher(session);
    if (!teacher) return false;
    auto record = accounts.get_teacher_info(*teacher);
    if (!record.ok() || !record.value().is_object()) return false;
    return json::string_or(record.value(), "role") == "admin";
}

}  // namespace tv::data
