/*
 * Lets administrators list, create, change and delete teacher accounts and replace their user
 * keys. Each public operation tests for the administrator role first and then works through the
 * account store, turning its outcome into an answer. Changes are made on the store's loaded copy
 * inside one callback, which can still refuse them before anything is written. Logins are ended
 * only after a password reset or deletion has succeeded.
 */
#include "accounts/teacher_admin.hpp"

#include <exception>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "accounts/user_key.hpp"
#include "accounts/user_names.hpp"
#include "common/crypto.hpp"
#include "common/fs.hpp"
#include "common/text.hpp"
#include "data_manager/login_state.hpp"

namespace tv::accounts {
namespace {

Answer forbidden() {
    return refusal("权限不足", 403);
}

// The fields an administrator may change, in the order they are applied.
constexpr const char* kUpdatable[] = {"name",         "subject",  "phone", "password",
                                      "organization", "user_key", "role"};

// Only text is trimmed; numbers, null and other values pass through unchanged.
Json trimmed(const Json& value) {
    return value.is_string() ? Json(text::trim(value.get_ref<const std::string&>())) : value;
}

}  // namespace

Answer TeacherAdmin::list(const http::Session& session) {
    if (!data::is_admin(&session, store_.accounts)) return forbidden();
    auto teachers = store_.accounts.get_all_teachers();
    if (!teachers) {
        Json body = Json::object();
        body["error"] = teachers.error();
        return {500, std::move(body)};
    }
    Json out = Json::array();
    for (const Json& record : teachers.value()) {
        if (!record.is_object()) continue;
        // Works on a copy, so the password is removed from the answer and not from the loaded
        // record.
        Json copy = record;
        copy.erase("password");
        if (!copy.contains("subject")) copy["subject"] = "";
        out.push_back(std::move(copy));
    }
    Json body = Json::object();
    body["success"] = true;
    body["teachers"] = std::move(out);
    return {200, std::move(body)};
}

Answer TeacherAdmin::create(const http::Session& session, const Json* body) {
    if (!data::is_admin(&session, store_.accounts)) return forbidden();
    if (!body || !body->is_object()) return refusal("服务器错误: 请求数据必须是JSON对象", 500);
    try {
        data::NewTeacher t;
        t.username = json::string_or(*body, "username");
        t.password = json::string_or(*body, "password");
        if (t.username.empty() || t.password.empty()) return refusal("用户名和密码不能为空");
        // The same names as registration refuses: the name becomes the teacher's folders.
        auto teachers = store_.accounts.get_all_teachers();
        // Without the list a taken name could not be recognised, so a failed read stops the
        // creation and is answered with 500.
        if (!teachers.ok()) throw std::runtime_error(teachers.error());
        if (auto why = new_username_refusal(t.username, teachers.value())) return refusal(*why);
        t.name = json::string_or(*body, "name");
        t.phone = json::string_or(*body, "phone");
        t.subject = json::string_or(*body, "subject");
        t.organization = json::string_or(*body, "organization");
        t.user_key = json::string_or(*body, "user_key");
        t.role = json::string_or(*body, "role", "teacher");

        // A reused user name takes over what a deleted teacher left in the courseware tree.
        std::optional<bool> folder_existed;
        // Only a plain name is joined to the template folder, so the lookup stays inside it. The
        // error code overload reports a failed lookup as false instead of throwing, and the
        // account is then created without the note.
        if (fs::is_plain_name(t.username)) {
            std::error_code ec;
            folder_existed =
                std::filesystem::exists(paths_.template_folder() / fs::from_utf8(t.username), ec);
        }
        data::Outcome outcome = store_.accounts.create_teacher_account(t);
        // The folder was looked up before the account was created, so the note speaks only of one
        // that was already there.
        if (outcome.ok && folder_existed.value_or(false)) {
            outcome.message += "（注意：课件文件夹 我的课件/" + t.username +
                               " 已存在，新账号将沿用其中的页面、提交数据和私有学生）";
        }
        return outcome.ok ? done(outcome.message) : refusal(outcome.message);
    } catch (const std::exception& e) {
        return refusal(std::string("服务器错误: ") + e.what(), 500);
    }
}

Answer TeacherAdmin::update(const http::Session& session, const std::string& username,
                            const Json* body) {
    if (!data::is_admin(&session, store_.accounts)) return forbidden();
    if (!body || !json::truthy(*body) || !body->is_object()) return refusal("没有提供数据");
    try {
        return update_checked(username, *body);
    } catch (const std::exception& e) {
        return refusal(std::string("更新失败: ") + e.what(), 500);
    }
}

// Expects update to have checked the administrator and the body. The callback hands its findings
// back through found and refused, while its return value tells the store whether to write.
Answer TeacherAdmin::update_checked(const std::string& username, const Json& body) {
    std::optional<std::string> hash;
    if (const auto it = body.find("password"); it != body.end()) {
        // Ends as status 500 through the catch in update.
        if (!it->is_string()) throw std::runtime_error("密码必须是文本");
        const std::string password = text::trim(it->get_ref<const std::string&>());
        // Slow on purpose: hashed before the store's lock is taken.
        if (!password.empty()) hash = crypto::hash_password(password);
    }
    bool found = false;
    std::optional<std::string> refused;
    const data::Modification mod = store_.accounts.modify_accounts([&](Json& store) {
        Json& teachers = store["teachers"];
        Json* record = nullptr;
        for (Json& r : teachers) {
            if (json::string_or(r, "username") == username && r["username"].is_string()) {
                record = &r;
                break;
            }
        }
        if (!record) return false;
        found = true;
        // The changes are collected in a copy, so a refused phone number leaves the record as it
        // was.
        Json changed = *record;
        // Going through the fixed list rather than the body means other fields, such as
        // "username", are ignored.
        for (const char* key : kUpdatable) {
            const auto it = body.find(key);
            if (it == body.end()) continue;
            if (std::string_view(key) == "password") {
                // Takes the finished hash, never the text from the body.
                if (hash) changed["password"] = *hash;
                continue;
            }
            changed[key] = trimmed(*it);
        }
        // The phone number names a teacher at the student login and at password recovery.
        if (body.contains("phone") && changed["phone"].is_string() &&
            data::phone_in_use_by_another(teachers, changed["phone"].get<std::string>(),
                                          username)) {
            refused = "手机号已被注册";
            return false;
        }
        // Counted before and after the change: turning the only administrator into a teacher goes
        // from true to false and is refused. A list that had no administrator to begin with can
        // still be edited.
        const bool had_admin = data::has_admin(teachers);
        *record = std::move(changed);
        if (had_admin && !data::has_admin(teachers)) {
            refused = std::string(data::kLastAdminKept);
            return false;  // the loaded copy is dropped; nothing is written
        }
        return true;
    });
    // Store failures are answered first; found and refused are read only once the store reports
    // none.
    if (mod.failure == data::Failure::save_failed) return refusal("保存失败", 500);
    if (!mod.ok()) throw std::runtime_error(mod.error);
    if (!found) return refusal("教师账号不存在", 404);
    if (refused) return refusal(*refused);
    // A reset password shuts out whoever knew the old one: every browser logs in again.
    if (hash) data::end_all_sessions(store_.sessions, username);
    return done("教师信息更新成功");
}

Answer TeacherAdmin::remove(const http::Session& session, const std::string& username) {
    if (!data::is_admin(&session, store_.accounts)) return forbidden();
    try {
        // Keeps an administrator from deleting the account they are working with.
        if (data::get_current_teacher(&session) == username) return refusal("不能删除自己的账号");
        // The callback drops what the teacher store holds under this name; the account store is
        // handed it and decides when it runs.
        const data::Outcome outcome = store_.accounts.delete_teacher(
            username, [&] { store_.teachers.forget_teacher(username); });
        switch (outcome.failure) {
            case data::Failure::none:
                // Its browsers must not stay logged in to an account that is gone.
                data::end_all_sessions(store_.sessions, username);
                return done(outcome.message);
            case data::Failure::save_failed:
                return refusal("保存教师列表失败");
            case data::Failure::not_found:
            case data::Failure::conflict:
                return refusal(outcome.message);
            // Failures not named above count as server errors and get status 500.
            default:
                return refusal("服务器错误: " + outcome.message, 500);
        }
    } catch (const std::exception& e) {
        return refusal(std::string("服务器错误: ") + e.what(), 500);
    }
}

Answer TeacherAdmin::replace_user_key(const http::Session& session, const std::string& username) {
    if (!data::is_admin(&session, store_.accounts)) return forbidden();
    // The namespace is needed: inside the class, the plain name would find this method, which
    // takes other arguments.
    return accounts::replace_user_key(store_.accounts, username);
}

}  // namespace tv::accounts
