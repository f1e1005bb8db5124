/*
 * Reads and updates the logged-in teacher's own record and replaces the user key. The account name
 * comes from the session, not from the request body. update first gathers trimmed and checked
 * values in a separate object, then finds the record and applies them inside one modify_accounts
 * callback. In read and update an exception becomes a 500 answer.
 */
#include "accounts/profile.hpp"

#include <stdexcept>

#include "accounts/body_fields.hpp"
#include "accounts/user_key.hpp"
#include "common/text.hpp"
#include "common/time.hpp"
#include "data_manager/login_state.hpp"
#include "data_manager/text_rules.hpp"

namespace tv::accounts {
namespace {

// The result points into teachers, so it holds only until that array gains or loses elements. Null
// means no such username.
Json* record_of(Json& teachers, const std::string& username) {
    for (Json& t : teachers)
        if (json::string_or(t, "username") == username) return &t;
    return nullptr;
}

}  // namespace

Answer Profile::read(const http::Session& session) {
    try {
        auto teacher = data::get_current_teacher(&session);
        if (!teacher) return refusal("未登录", 401);
        auto record = accounts_.get_teacher_info(*teacher);
        if (!record.ok()) throw std::runtime_error(record.error());
        if (!record.value().is_object()) return refusal("用户不存在", 404);
        Json profile = record.value();
        // The stored password entry must not leave the server, so it is removed before the record
        // goes into the answer.
        profile.erase("password");
        Json body = Json::object();
        body["success"] = true;
        body["profile"] = std::move(profile);
        return {200, std::move(body)};
    } catch (const std::exception& e) {
        return refusal(std::string("获取失败: ") + e.what(), 500);
    }
}

Answer Profile::update(const http::Session& session, const Json* body) {
    try {
        auto teacher = data::get_current_teacher(&session);
        if (!teacher) return refusal("未登录", 401);
        if (!json::truthy(body)) return refusal("没有提供数据");
        const Json& fields = body_object(body);

        // Every value is checked before anything is saved: one bad value saves nothing.
        Json changes = Json::object();
        for (const char* key : {"name", "subject", "phone", "email"}) {
            // An absent key keeps its stored value, while an empty one clears it: {"phone": ""}
            // skips the format check and stores an empty phone.
            if (!fields.contains(key)) continue;
            const std::string value = text::trim(field_text(fields, key));
            // key is a char pointer; the string_view makes this compare the text instead of the
            // addresses.
            if (key == std::string_view("phone") && !value.empty() && !data::is_valid_phone(value))
                return refusal("手机号格式不正确");
            if (key == std::string_view("email") && !value.empty() && !data::is_valid_email(value))
                return refusal("邮箱格式不正确");
            changes[key] = value;
        }

        // The callback can only return a bool, so these two flags carry out why it declined; the
        // answers are chosen after it has ended.
        bool found = false;
        bool phone_taken = false;
        const data::Modification mod = accounts_.modify_accounts([&](Json& store) {
            Json& teachers = store["teachers"];
            Json* record = record_of(teachers, *teacher);
            if (!record) return false;
            found = true;
            // A phone names one teacher at recovery and at the private students' login.
            if (data::phone_in_use_by_another(teachers, json::string_or(changes, "phone"),
                                              *teacher)) {
                phone_taken = true;
                return false;
            }
            // Reached only when no check has declined, so the record is either changed in all
            // given fields or left untouched.
            for (const auto& [key, value] : changes.items()) (*record)[key] = value;
            (*record)["updatedAt"] = timefmt::iso_local();
            return true;
        });
        // A failed save has its own message; other errors are thrown to the handler below. Both
        // come before the flags, which explain only a callback that declined.
        if (mod.failure == data::Failure::save_failed) return refusal("保存失败", 500);
        if (!mod.ok()) throw std::runtime_error(mod.error);
        if (!found) return refusal("用户不存在", 404);
        if (phone_taken) return refusal("手机号已被注册");
        return done("个人资料更新成功");
    } catch (const std::exception& e) {
        return refusal(std::string("更新失败: ") + e.what(), 500);
    }
}

Answer Profile::replace_user_key(const http::Session& session) {
    auto teacher = data::get_current_teacher(&session);
    if (!teacher) return refusal("未登录", 401);
    // The qualifier is needed: without it the name would find this member instead of the free
    // function. Exceptions are not caught here and pass to the caller.
    return accounts::replace_user_key(accounts_, *teacher);
}

}  // namespace tv::accounts
