/*
 * Handles a newcomer's sign-up in two requests: one sends an SMS code to a phone, the next trades
 * that code for a teacher account. Each public entry point wraps a checked worker and turns
 * anything it throws into a logged 500 answer, while ordinary refusals come back as return values.
 * The two requests share no object state: what links them is the code entry that the sender puts
 * in the code store under the phone. Both trim the phone the same way, so the second request looks
 * up the key the first one stored.
 */
#include "accounts/registration.hpp"

#include <stdexcept>

#include "accounts/body_fields.hpp"
#include "accounts/user_key.hpp"
#include "accounts/user_names.hpp"
#include "common/crypto.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "data_manager/text_rules.hpp"

namespace tv::accounts {

Answer Registration::sms_status() const {
    Answer answer = done("");
    answer.body.erase("message");
    answer.body["configured"] = sender_.available();
    return answer;
}

Answer Registration::send_code(const std::string& address, const Json* body) {
    try {
        return send_code_checked(address, body_object(body));
    } catch (const std::exception& e) {
        log::line(std::string("❌ 注册发送验证码异常: ") + e.what());
        return refusal(std::string("服务器错误: ") + e.what(), 500);
    }
}

Answer Registration::send_code_checked(const std::string& address, const Json& body) {
    const std::string phone = text::trim(field_text(body, "phone"));
    if (phone.empty()) return refusal("手机号不能为空");
    if (!data::is_valid_phone(phone)) return refusal("手机号格式不正确");
    // Whether the phone already has an account is told only to whoever holds the code (at
    // registration), so the answer here does not reveal which phones are registered.
    if (auto wait = sender_.admit(address, phone)) return *wait;
    // The entry is stored without a user name, and SmsRecovery::verify_code demands one, so a
    // registration code can't be traded there for a reset token.
    Answer answer = sender_.send(phone, std::nullopt, "📱 注册验证码发送到 ");
    if (answer.body.value("success", false)) log::line("✅ 短信发送成功：" + phone);
    return answer;
}

Answer Registration::register_teacher(const Json* body) {
    try {
        return register_checked(body_object(body));
    } catch (const std::exception& e) {
        log::line(std::string("❌ 注册异常: ") + e.what());
        return refusal(std::string("服务器错误: ") + e.what(), 500);
    }
}

Answer Registration::register_checked(const Json& body) {
    const std::string phone = text::trim(field_text(body, "phone"));
    const std::string code = text::trim(field_text(body, "code"));
    const std::string organization = text::trim(field_text(body, "organization"));
    std::string name = text::trim(field_text(body, "name"));
    std::string username = text::trim(field_text(body, "username"));
    // Unlike the other fields the password isn't trimmed: spaces at its ends are part of it.
    const std::string password = field_text(body, "password");
    if (name.empty()) name = phone;

    if (phone.empty() || code.empty() || password.empty())
        return refusal("手机号、验证码和密码不能为空");
    if (organization.empty()) return refusal("请填写学校名称或行业类型");
    if (!data::is_valid_phone(phone)) return refusal("手机号格式不正确");
    // Any code sent to this phone serves, whatever it was sent for.
    const auto check = codes_.check_sms_code(
        phone, [&](const data::SmsCode& entry) { return entry.code == code; }, false);
    if (auto refused = sms_code_refusal(check, "验证码错误")) return *refused;
    auto teachers = accounts_.get_all_teachers();
    if (!teachers.ok()) throw std::runtime_error(teachers.error());
    if (data::phone_in_use_by_another(teachers.value(), phone, ""))
        return refusal("该手机号已注册");

    // The phone stands in for a missing user name before the check, so the default passes through
    // the same rules as a chosen name.
    if (username.empty()) username = phone;
    if (auto why = new_username_refusal(username, teachers.value())) return refusal(*why);

    data::NewTeacher teacher;
    teacher.username = username;
    teacher.password = password;
    teacher.name = name;
    teacher.phone = phone;
    teacher.role = "teacher";
    teacher.organization = organization;
    teacher.user_key = accounts::make_user_key();
    const data::Outcome created = accounts_.create_teacher_account(teacher);
    if (!created.ok) return refusal(created.message, 500);
    // The code goes only once the account exists. A refusal for a taken user name or a failed
    // write returns earlier, without reaching this removal.
    codes_.remove_sms_code(phone);
    Answer answer = done("注册成功");
    answer.body["username"] = username;
    return answer;
}

}  // namespace tv::accounts
