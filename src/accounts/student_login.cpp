/*
 * Logs private students in against their teacher's list, changes their passwords and serves the
 * public tasks. A login finds the teacher, reserves a check with the guard, verifies the password,
 * reports the result to the guard and then puts the student into the session. The password change
 * takes teacher and id from that session entry and goes through the same guard counters. Both
 * rewrite a stored password only if it is still the text that was verified.
 */
#include "accounts/student_login.hpp"

#include <exception>
#include <stdexcept>

#include "common/crypto.hpp"
#include "common/log.hpp"
#include "data_manager/login_state.hpp"
#include "data_manager/teacher_names.hpp"

namespace tv::accounts {
namespace {

// A field as text: strings as they are, numbers by their JSON text, anything else "".
std::string text_of(const Json& body, const char* key) {
    // A password sent as the number 123456 becomes "123456"; true, null, lists and objects become
    // "", which the callers treat as missing.
    auto it = body.find(key);
    if (it == body.end()) return "";
    if (it->is_string()) return it->get<std::string>();
    if (it->is_number()) return it->dump();
    return "";
}

// Ids are compared as JSON values, so the number 7 and the string "7" are different students.
bool has_id(const Json& record, const Json& id) {
    return record.is_object() && record.contains("id") && record["id"] == id;
}

std::string stored_password(const Json& record) {
    return json::string_or(record, "password");
}

// The JSON text of the id keeps its quotes and escapes line breaks, so 7 and "7" get separate
// counters and the last newline always divides teacher from id.
std::string student_key(const std::string& teacher, const Json& id) {
    return teacher + "\n" + id.dump();
}

Answer tasks_answer(data::DataStore& store) {
    try {
        Json body = Json::object();
        body["success"] = true;
        body["tasks"] = store.task_meta.get_public_tasks();
        data::add_teacher_names(store.accounts, body["tasks"]);
        return {200, std::move(body)};
    } catch (const std::exception& e) {
        return refusal(e.what(), 500);
    }
}

}  // namespace

StudentLogin::StudentLogin(data::DataStore& store, StudentLoginGuard& guard)
    : store_(store), guard_(guard) {}

// The address is checked before the body is looked at, so a blocked client gets the same answer
// whatever it sends. A body that is not an object is thrown as an error and leaves through the
// catch as status 500.
Answer StudentLogin::login(const std::string& address, const Json* body, http::Session& session) {
    try {
        if (guard_.address_blocked(address)) return refusal(kTooManyFailures);
        if (!body || !body->is_object()) throw std::invalid_argument("请求数据必须是JSON对象");
        return login_checked(address, *body, session);
    } catch (const std::exception& e) {
        log::line(std::string("❌ 私有学生登录异常: ") + e.what());
        return refusal(std::string("服务器错误: ") + e.what(), 500);
    }
}

// A list that cannot be read throws instead of giving null: null means "no such teacher" and would
// count a failure against the address.
Json StudentLogin::find_teacher(const std::string& phone_or_name) {
    auto teachers = store_.accounts.get_all_teachers();
    if (!teachers.ok()) throw std::runtime_error(teachers.error());
    for (const Json& t : teachers.value()) {
        if (!t.is_object()) continue;
        if (json::string_or(t, "phone") == phone_or_name ||
            json::string_or(t, "username") == phone_or_name)
            return t;
    }
    return nullptr;
}

Json StudentLogin::find_student(const std::string& teacher, const Json& id,
                                const std::string& password) {
    for (const Json& record : store_.private_students.load_private_students(teacher)) {
        if (!has_id(record, id)) continue;
        // A wrong password does not end the search, because a later record may carry the same id.
        if (crypto::verify_password(password, stored_password(record))) return record;
    }
    return nullptr;
}

Answer StudentLogin::login_checked(const std::string& address, const Json& body,
                                   http::Session& session) {
    for (const char* key : {"teacherPhone", "studentId", "password"})
        if (!json::truthy_at(body, key)) return refusal("请填写完整信息");
    const std::string phone = text_of(body, "teacherPhone");
    const Json& id = body["studentId"];
    const std::string password = text_of(body, "password");
    // A value can pass the check above and still have no text form, such as true.
    if (phone.empty() || password.empty()) return refusal("请填写完整信息");

    const Json teacher = find_teacher(phone);
    if (teacher.is_null()) {
        // No student can be named yet, so there is no reservation to finish and only the address
        // is charged.
        guard_.count_address_failure(address);
        return refusal("教师不存在");
    }
    const std::string username = json::string_or(teacher, "username");

    // Built from the stored user name, not from what was typed, so attempts by phone number and by
    // user name share one counter.
    const std::string key = student_key(username, id);
    // Reserved before the password is verified, so parallel attempts count while they are still
    // running.
    if (!guard_.reserve(address, key)) return refusal(kTooManyFailures);
    Json student;
    try {
        student = find_student(username, id, password);
    } catch (...) {
        // A successful reserve needs exactly one finish. Without this one, an exception would
        // leave the check in flight and keep using up the limit of both address and student.
        guard_.finish(address, key, false);
        throw;
    }
    guard_.finish(address, key, !student.is_null());
    if (student.is_null()) return refusal("学号或密码错误");

    const std::string stored = stored_password(student);
    // The record is looked up again inside modify and must still hold the verified text, so a
    // password changed in the meantime is not overwritten. The result is ignored: the login stands
    // even if saving fails, and the next one tries again.
    if (!crypto::is_password_hash(stored)) {
        // A plain password from an older list is stored hashed from now on.
        const std::string hash = crypto::hash_password(password);
        (void)store_.private_students.modify(username, [&](Json& students) {
            for (Json& record : students) {
                if (has_id(record, id) && stored_password(record) == stored) {
                    record["password"] = hash;
                    return true;
                }
            }
            return false;
        });
    }

    Json user = Json::object();
    user["type"] = "private-student";
    user["id"] = student["id"];
    user["name"] = student.contains("name") ? student["name"] : Json("");
    user["teacher"] = username;
    user["teacherName"] = teacher.contains("name") ? teacher["name"] : Json(username);
    // The session gets its entry before user is moved into the answer below. Its "teacher" and
    // "id" are what change_password later uses to find the record.
    data::set_current_student(session, user);
    log::line("🔐 私有学生登录成功: " + username + " / " + id.dump());

    Json answer = Json::object();
    answer["success"] = true;
    answer["user"] = std::move(user);
    // Everyone knows the default password: the student page asks for a new one.
    if (crypto::constant_time_equal(password, store_.accounts.default_initial_password()))
        answer["mustChangePassword"] = true;
    return {200, std::move(answer)};
}

// The student comes from the session alone; the body supplies nothing but the two passwords, so it
// cannot point at somebody else's record.
Answer StudentLogin::change_password(const std::string& address, const Json* body,
                                     http::Session& session) {
    try {
        const Json student = data::get_current_student(&session);
        if (!student.is_object()) return refusal("未登录", 401);
        if (!body || !body->is_object()) return refusal("请求数据必须是JSON对象", 400);
        const std::string old_password = text_of(*body, "oldPassword");
        const std::string new_password = text_of(*body, "newPassword");
        if (new_password.empty()) return refusal("新密码不能为空", 400);
        // The initial password is refused as a new one, since a login with it asks for a change
        // again.
        if (crypto::constant_time_equal(new_password, store_.accounts.default_initial_password()))
            return refusal("新密码不能与初始密码相同", 400);
        const std::string teacher = json::string_or(student, "teacher");
        const Json& id = student["id"];

        // The same key as at login: three failed logins and two wrong old passwords here add up to
        // the limit of five.
        const std::string key = student_key(teacher, id);
        if (!guard_.reserve(address, key)) return refusal(kTooManyFailures);
        Json record;
        try {
            record = find_student(teacher, id, old_password);
        } catch (...) {
            guard_.finish(address, key, false);
            throw;
        }
        guard_.finish(address, key, !record.is_null());
        // An empty old password is refused even if a record matched it. The test stands after
        // finish, so the reservation is already released.
        if (record.is_null() || old_password.empty()) return refusal("原密码错误", 400);

        const std::string hash = crypto::hash_password(new_password);
        // Remembers the exact stored text that was verified. If another request replaces it before
        // modify runs, no record matches, and the answer is that the old password is wrong.
        const std::string previous = stored_password(record);
        const auto change = store_.private_students.modify(teacher, [&](Json& students) {
            for (Json& r : students) {
                if (has_id(r, id) && stored_password(r) == previous) {
                    r["password"] = hash;
                    return true;
                }
            }
            return false;
        });
        if (change == data::ListChange::unchanged) return refusal("原密码错误", 400);
        if (change != data::ListChange::saved) return refusal("保存失败", 500);
        Json answer = Json::object();
        answer["success"] = true;
        answer["message"] = "密码修改成功";
        return {200, std::move(answer)};
    } catch (const std::exception& e) {
        return refusal(std::string("服务器错误: ") + e.what(), 500);
    }
}

Answer StudentLogin::guest() {
    return tasks_answer(store_);
}
Answer StudentLogin::public_tasks() {
    return tasks_answer(store_);
}

}  // namespace tv::accounts
