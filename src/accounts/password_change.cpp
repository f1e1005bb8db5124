/*
 * Changes a teacher's password and checks sessions before each request. change_password settles
 * who is logged in and turns exceptions into 500 answers, while change_checked validates the
 * fields, verifies the current password through the guard, saves, and only then renews the
 * sessions. The hook from install_session_checks refreshes or ends sessions first and then applies
 * the student and teacher holds, where an empty result lets the request go on.
 */
#include "accounts/password_change.hpp"

#include <exception>
#include <stdexcept>

#include "accounts/student_session.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "data_manager/login_state.hpp"

namespace tv::accounts {
namespace {

Answer reply(bool success, std::string message, int status = 200) {
    Json body = Json::object();
    body["success"] = success;
    body["message"] = std::move(message);
    return {status, std::move(body)};
}

// Wrong current passwords count against the account like wrong logins against an address:
// a stolen session cannot be used to guess the password.
bool current_password_right(data::DataStore& store, LoginGuard& guard, const std::string& teacher,
                            const std::string& password, bool& blocked) {
    // The guard counts by plain string, so the prefix keeps an account's key apart from a client
    // address used as a key.
    const std::string key = "password-change\n" + teacher;
    // blocked lets the caller tell a reached limit (429) from a wrong password, as both return
    // false.
    blocked = guard.reserve_password_check(key) == Admission::blocked;
    if (blocked) return false;
    bool right = false;
    try {
        right = store.accounts.verify_teacher_password(teacher, password);
    } catch (...) {
        // The reserved slot has to be given back on this path too, or it would stay taken. A check
        // that throws counts as a failure.
        guard.finish_password_check(key, false);
        throw;
    }
    guard.finish_password_check(key, right);
    return right;
}

Answer change_checked(data::DataStore& store, http::Session& session, const std::string& teacher,
                      const Json& body, LoginGuard& guard) {
    const double now = guard.now();
    // A missing key reads as null, so an absent field gets the same refusal as an empty one.
    const Json old_value = body.value("old_password", Json());
    const Json new_value = body.value("new_password", Json());
    const Json confirm_value = body.value("confirm_password", Json());
    if (!json::truthy(old_value) || !json::truthy(new_value) || !json::truthy(confirm_value))
        return reply(false, "请填写所有密码字段");
    // A password sent as the number 123456 passes the test above and ends here; change_password
    // turns the exception into a 500 answer.
    if (!old_value.is_string() || !new_value.is_string() || !confirm_value.is_string())
        throw std::invalid_argument("密码必须是文本");
    const auto& old_password = old_value.get_ref<const std::string&>();
    const auto& new_password = new_value.get_ref<const std::string&>();
    if (new_password != confirm_value.get_ref<const std::string&>())
        return reply(false, "两次输入的新密码不一致");
    // Counts characters, not bytes: six Chinese characters are enough.
    if (text::length(new_password) < 6) return reply(false, "新密码长度至少为6位");
    // The initial password is known to everybody: it must not stay an account's password.
    if (new_password == store.accounts.default_initial_password())
        return reply(false, "新密码不能与初始密码相同");

    // Looked up before the password check, so that a missing account answers 404 without counting
    // a wrong password.
    auto record = store.accounts.get_teacher_info(teacher);
    if (!record.ok()) throw std::runtime_error(record.error());
    if (!record.value().is_object()) return reply(false, "用户不存在", 404);
    bool blocked = false;
    if (!current_password_right(store, guard, teacher, old_password, blocked))
        return blocked ? reply(false, "密码错误次数过多，请15分钟后再试", 429)
                       : reply(false, "当前密码不正确");
    const data::Outcome saved = store.accounts.set_teacher_password(teacher, new_password);
    // The account may have disappeared since the lookup, hence a second 404. Each failure leaves
    // before the sessions are touched, so a failed save logs nobody out.
    if (!saved.ok) {
        if (saved.failure == data::Failure::not_found) return reply(false, "用户不存在", 404);
        if (saved.failure == data::Failure::save_failed) return reply(false, "保存失败", 500);
        throw std::runtime_error(saved.message);
    }
    // Every other browser of the account has to log in again; this one goes on, re-issued.
    data::end_all_sessions(store.sessions, teacher);
    // Has to come after end_all_sessions: a stamp set earlier would be outdated along with those
    // of the other browsers.
    data::stamp_teacher_session(session, store.sessions, now, false);
    log::line("🔐 密码已修改: " + teacher);
    return reply(true, "密码修改成功");
}

}  // namespace

Answer change_password(data::DataStore& store, http::Session& session, const Json* body,
                       LoginGuard& guard) {
    try {
        const auto teacher = data::get_current_teacher(&session);
        if (!teacher) return reply(false, "未登录", 401);
        if (!body || !body->is_object()) throw std::invalid_argument("请求数据必须是JSON对象");
        return change_checked(store, session, *teacher, *body, guard);
    } catch (const std::exception& e) {
        log::line(std::string("❌ 修改密码失败: ") + e.what());
        return reply(false, std::string("修改失败: ") + e.what(), 500);
    }
}

std::optional<http::Response> hold_for_password_change(const http::Request& req) {
    if (!data::must_change_password(&req.session()) || !http::is_api_path(req.path))
        return std::nullopt;
    // Paths are compared whole, so a longer path below one of these is still held.
    if (req.path == "/api/account/password" || req.path == "/api/current" ||
        req.path == "/api/logout" || req.method == "OPTIONS")
        return std::nullopt;
    return http::Response::error(403, "请先修改初始密码");
}

void install_session_checks(http::App& app, data::SessionGenerations& generations,
                            const Clock& clock, double idle_seconds) {
    // generations and clock are captured by reference and must outlive the app's use of the hook;
    // idle_seconds is copied.
    app.before_request(
        [&generations, &clock, idle_seconds](http::Request& req) -> std::optional<http::Response> {
            if (data::get_current_teacher(&req.session()))
                data::keep_teacher_session(req.session(), generations, clock.epoch_seconds(),
                                           idle_seconds);
            keep_student_session(req.session(), generations);
            // Both holds run after the session steps, so they judge the session as those steps
            // left it. The student hold is asked first and its answer wins.
            if (auto held = hold_student_for_password_change(req)) return held;
            return hold_for_password_change(req);
        });
}

}  // namespace tv::accounts
