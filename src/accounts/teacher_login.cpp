/*
 * Issues captchas, logs teachers in and out, and answers who is logged in and whether they are an
 * administrator. A login needs a captcha first: get_captcha has the guard keep the code under a
 * token, and login_checked hands token and code back to the same guard before any password is
 * looked at. The guard also counts password checks per address, so each reserved check has to be
 * finished again. Session data is written only after the password and the teacher record have both
 * passed. Exceptions inside login, logout, current and check_admin become a 500 answer.
 */
#include "accounts/teacher_login.hpp"

#include <algorithm>
#include <exception>
#include <random>
#include <stdexcept>

#include "accounts/password_change.hpp"
#include "common/crypto.hpp"
#include "common/log.hpp"
#include "data_manager/login_state.hpp"

namespace tv::accounts {
namespace {

// A request value as text: strings as they are, numbers in their JSON form, anything else
// (absent, null, objects) as "" so that it reads as missing.
std::string text_of(const Json& body, const char* key) {
    auto it = body.find(key);
    if (it == body.end() || !json::truthy(*it)) return "";
    if (it->is_string()) return it->get<std::string>();
    // A code sent as the number 2345 still compares as "2345". One with a leading zero has to come
    // as a string, since a JSON number cannot carry it.
    if (it->is_number()) return it->dump();
    return "";
}

}  // namespace

// Store and guard are held by reference and the renderer by a plain pointer, so all three stay
// owned by the caller and must outlive this object.
TeacherLogin::TeacherLogin(data::DataStore& store, LoginGuard& guard,
                           const captcha::Renderer* renderer)
    : store_(store), guard_(guard), renderer_(renderer) {}

std::string TeacherLogin::make_code() {
    // The renderer draws digits only; of the look-alikes only 1 and 7 are both among them
    // (O, I, Z and S never appear), and a "7" was read as "1". Eight digits remain, which
    // also divide 256, so every byte maps uniformly without rejection.
    static constexpr std::string_view kAlphabet = "02345689";
    // One byte gives one digit: 13 % 8 is 5, which picks "6". Four digits out of eight make 4096
    // possible codes.
    const std::string bytes = crypto::random_bytes(4);
    std::string code;
    for (unsigned char b : bytes) code.push_back(kAlphabet[b % kAlphabet.size()]);
    return code;
}

// Admission is asked before a code is made, so a blocked address adds no new token to the guard.
Answer TeacherLogin::get_captcha(const std::string& address) {
    if (!renderer_) return refusal("验证码服务未安装", 500);
    // A script fetching captchas without end could try its luck on each one.
    if (guard_.admit_captcha_fetch(address) == Admission::blocked)
        return refusal("获取验证码过于频繁，请稍后再试", 429);
    const std::string code = make_code();
    // The client gets this token and the picture; the code itself goes into neither the answer's
    // text fields nor the log.
    const std::string token = guard_.issue_captcha(code);

    std::string error;
    auto png = renderer_->render(code, &error);
    if (!png) {
        log::line("⚠️ 自定义字体验证码生成失败，使用备用方法: " + error);
        std::string fallback_error;
        // The fallback draws the same code, so the token already issued fits whichever picture is
        // sent.
        png = captcha::render_fallback_png(code, &fallback_error);
        if (!png) {
            log::line("❌ 备用验证码也失败: " + fallback_error);
            return refusal("验证码生成失败", 500);
        }
    }
    Json body = Json::object();
    body["success"] = true;
    body["token"] = token;
    body["image"] = "data:image/png;base64," + crypto::base64_encode(*png);
    return {200, std::move(body)};
}

// The address is judged before the body, so a blocked one gets the same refusal whatever it sends.
// A missing or non-object body is thrown here and answered by the catch below as a 500.
Answer TeacherLogin::login(const std::string& address, const Json* body, http::Session& session) {
    try {
        if (guard_.admit(address) == Admission::blocked)
            return refusal("登录失败次数过多，请15分钟后再试");
        if (!body || !body->is_object()) throw std::invalid_argument("请求数据必须是JSON对象");
        return login_checked(address, *body, session);
    } catch (const std::exception& e) {
        log::line(std::string("💥 Web登录异常: ") + e.what());
        return refusal(std::string("服务器错误: ") + e.what(), 500);
    }
}

// The order matters: captcha, presence of both fields, reservation, password, teacher record, and
// only then the session. Each refusal on the way returns with the session untouched.
Answer TeacherLogin::login_checked(const std::string& address, const Json& body,
                                   http::Session& session) {
    const std::string token = text_of(body, "captcha_token");
    const std::string code = text_of(body, "captcha_code");
    if (token.empty() || code.empty()) return refusal("请输入验证码");
    switch (guard_.check_captcha(token, code)) {
        case CaptchaCheck::expired:
            return refusal("验证码已过期，请刷新");
        case CaptchaCheck::wrong:
            return refusal("验证码错误");
        case CaptchaCheck::ok:
            break;
    }

    // The key is tested first because operator[] on a const object must not be used with an absent
    // key; null stands for "not sent".
    const Json* name_value = body.contains("username") ? &body["username"] : nullptr;
    const Json* password_value = body.contains("password") ? &body["password"] : nullptr;
    const std::string username =
        name_value && name_value->is_string() ? name_value->get<std::string>() : "";
    log::line("🔐 Web登录尝试: username=" + username + ", ip=" + address);
    if (!json::truthy(name_value) || !json::truthy(password_value))
        return refusal("用户名和密码不能为空");

    // Parallel attempts from one address must not run more wrong checks than the limit.
    if (guard_.reserve_password_check(address) == Admission::blocked)
        return refusal("登录失败次数过多，请15分钟后再试");
    bool right = false;
    try {
        // A name or password that is present but is not text never reaches the store; it counts as
        // a wrong password. It also means that once right is true, password_value is known to be a
        // string, which the must_change comparison relies on.
        right =
            name_value->is_string() && password_value->is_string() &&
            store_.accounts.verify_teacher_password(username, password_value->get<std::string>());
    } catch (...) {
        // The reservation has to be closed on this path too, or it would stay open for the
        // address. The error counts as a failed check and then travels on to login, which answers
        // 500.
        guard_.finish_password_check(address, false);
        throw;
    }
    guard_.finish_password_check(address, right);
    if (!right) {
        // The page can warn before the lock-out instead of after it.
        Answer wrong = refusal("用户名或密码错误");
        // Read after finish_password_check, so the failure just made is included. Checks running
        // in parallel may push the count past the limit; max keeps the answer at 0 instead of a
        // negative number.
        wrong.body["remaining_attempts"] = std::max(0, kFailLimit - guard_.failure_count(address));
        return wrong;
    }

    auto record = store_.accounts.get_teacher_info(username);
    if (!record.ok() || !record.value().is_object()) return refusal("教师信息不完整");
    const Json& teacher = record.value();

    // Two separate objects are built from the record: info goes into the session and user goes to
    // the client. The user_key is put only into info, so the login answer does not carry it. Their
    // defaults differ as well: without a stored name the session holds "" while the client is
    // shown the username.
    Json info = Json::object();
    info["username"] = username;
    info["name"] = teacher.contains("name") ? teacher["name"] : Json("");
    info["subject"] = teacher.contains("subject") ? teacher["subject"] : Json("");
    info["role"] = teacher.contains("role") ? teacher["role"] : Json("teacher");
    info["user_key"] = teacher.contains("user_key") ? teacher["user_key"] : Json("");
    const bool admin = info["role"] == "admin";
    // get<std::string> throws on a value that is not text, so an odd role is dumped as JSON for
    // the log line instead of failing the login.
    const std::string role_text =
        info["role"].is_string() ? info["role"].get<std::string>() : info["role"].dump();

    Json user = Json::object();
    user["type"] = "teacher";
    user["username"] = username;
    user["name"] = teacher.contains("name") ? teacher["name"] : Json(username);
    user["subject"] = teacher.contains("subject") ? teacher["subject"] : Json("未设置");
    user["role"] = info["role"];
    if (admin) user["isAdmin"] = true;

    // The initial password is good for one thing only: setting a new one.
    const bool must_change = crypto::constant_time_equal(
        password_value->get<std::string>(), store_.accounts.default_initial_password());
    // info is moved away here, so everything derived from it (user["role"], admin, role_text) has
    // to be computed above.
    data::set_current_user(session, username, std::move(info));
    data::stamp_teacher_session(session, store_.sessions, guard_.now(), must_change);
    store_.teachers.load_teacher_data_to_memory(username);
    log::line("✅ Web登录成功: " + username + " (角色: " + role_text + ")");

    Json answer = Json::object();
    answer["success"] = true;
    answer["user"] = std::move(user);
    // The same flag was stamped into the session above; here it only tells the page to ask for a
    // new password.
    if (must_change) answer["mustChangePassword"] = true;
    return {200, std::move(answer)};
}

// Logging out without being logged in also succeeds, so a repeated call does no harm. Ending the
// sessions comes first: if that throws, this session is not cleared and the answer is 500.
Answer TeacherLogin::logout(http::Session& session) {
    try {
        if (auto teacher = data::get_current_teacher(&session)) {
            // Also a copy of this cookie kept elsewhere must stop working.
            data::end_all_sessions(store_.sessions, *teacher);
            data::clear_current_user(session);
            log::line("✅ 用户退出登录: " + *teacher);
        }
        Json body = Json::object();
        body["success"] = true;
        body["message"] = "退出登录成功";
        return {200, std::move(body)};
    } catch (const std::exception& e) {
        log::line(std::string("❌ 退出登录失败: ") + e.what());
        return refusal(e.what(), 500);
    }
}

// Name, role and subject come from the store's record, not from the copy made in the session at
// login. No login gives 401, a failed read 500, and a read that finds no teacher object 404.
Answer TeacherLogin::current(const http::Session& session) {
    try {
        auto teacher = data::get_current_teacher(&session);
        if (!teacher) return refusal("未登录", 401);
        auto record = store_.accounts.get_teacher_info(*teacher);
        if (!record.ok()) throw std::runtime_error(record.error());
        if (!record.value().is_object()) return refusal("用户不存在", 404);
        const Json& t = record.value();
        Json body = Json::object();
        body["success"] = true;
        body["teacher"] = *teacher;
        body["name"] = t.contains("name") ? t["name"] : Json(*teacher);
        body["role"] = t.contains("role") ? t["role"] : Json("teacher");
        body["subject"] = t.contains("subject") ? t["subject"] : Json("");
        if (data::must_change_password(&session)) body["mustChangePassword"] = true;
        return {200, std::move(body)};
    } catch (const std::exception& e) {
        return refusal(e.what(), 500);
    }
}

Answer TeacherLogin::check_admin(const http::Session& session) {
    // Each failure answer carries isAdmin false, so a page that looks at that field alone does not
    // take an error for administrator rights.
    auto fail = [](int status, std::string message) {
        Json body = Json::object();
        body["isAdmin"] = false;
        body["message"] = std::move(message);
        return Answer{status, std::move(body)};
    };
    try {
        auto teacher = data::get_current_teacher(&session);
        if (!teacher) return fail(401, "未登录");
        auto record = store_.accounts.get_teacher_info(*teacher);
        if (!record.ok()) throw std::runtime_error(record.error());
        const Json& t = record.value();
        Json body = Json::object();
        if (t.is_object()) {
            // A record without a role counts as an ordinary teacher, as it does in login_checked
            // and current.
            const Json role = t.contains("role") ? t["role"] : Json("teacher");
            body["isAdmin"] = role == "admin";
            body["username"] = *teacher;
            body["role"] = role;
        } else {
            // The session names a teacher for whom the store has no object: the answer is still
            // 200, with isAdmin null rather than false to mark the role as unknown.
            body["isAdmin"] = nullptr;
            body["username"] = *teacher;
            body["role"] = "unknown";
        }
        return {200, std::move(body)};
    } catch (const std::exception& e) {
        return fail(500, e.what());
    }
}

Answer TeacherLogin::change_password(const Json* body, http::Session& session) {
    return accounts::change_password(store_, session, body, guard_);
}

}  // namespace tv::accounts
