/*
 * Resets a forgotten password in three requests: a code to the phone, the code for a token, the
 * token for a new password. The steps are linked only through the code store, where both the code
 * and the token entries carry the user name and phone, and the later steps compare the submitted
 * values with them. The account itself is read at the first step and again at the last. Expected
 * failures return refusals, while store errors are thrown and become 500 answers in the public
 * methods.
 */
#include "accounts/sms_recovery.hpp"

#include <stdexcept>

#include "accounts/body_fields.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "data_manager/text_rules.hpp"

namespace tv::accounts {

Answer SmsRecovery::send_code(const std::string& address, const Json* body) {
    try {
        return send_code_checked(address, body_object(body));
    } catch (const std::exception& e) {
        return refusal(std::string("发送失败: ") + e.what(), 500);
    }
}

Answer SmsRecovery::send_code_checked(const std::string& address, const Json& body) {
    const std::string username = field_text(body, "username");
    const std::string phone = field_text(body, "phone");
    if (username.empty() || phone.empty()) return refusal("请提供用户名和手机号");
    if (!data::is_valid_phone(phone)) return refusal("手机号格式不正确");
    // The slot is taken before the account is looked up, so a wrong pair uses up the limits just
    // as a right one does.
    if (auto wait = sender_.admit(address, phone)) return *wait;

    auto record = accounts_.get_teacher_info(username);
    // An unreadable store becomes a 500 answer, so it isn't mistaken for a wrong pair.
    if (!record.ok()) throw std::runtime_error(record.error());
    // A stranger must not learn which user names and phones belong together: a wrong pair
    // gets the same answer as a right one, and no message goes out.
    if (!record.value().is_object() || json::string_or(record.value(), "phone") != phone) {
        log::line("⚠️ 找回密码: 账号与手机号不匹配，未发送验证码: " +
                  username);
        return done("验证码已发送到" + phone);
    }
    return sender_.send(phone, username, "📱 正在发送短信验证码到 ");
}

Answer SmsRecovery::verify_code(const Json* body) {
    try {
        const Json& fields = body_object(body);
        const std::string username = field_text(fields, "username");
        const std::string phone = field_text(fields, "phone");
        const std::string code = field_text(fields, "code");
        if (username.empty() || phone.empty() || code.empty()) return refusal("请提供完整信息");

        const auto check = codes_.check_sms_code(
            phone,
            [&](const data::SmsCode& entry) {
                // The code must have been sent for this very user name. A registration code has no
                // user name in its entry and so never matches here.
                return entry.username && *entry.username == username && entry.code == code;
            },
            true);
        if (auto refused = sms_code_refusal(check, "验证码不正确")) return *refused;
        const std::string token = data::generate_reset_token();
        // The token is tied to this user name and phone, and reset_checked compares both. One
        // issued at 1000 expires at 1600.
        codes_.put_reset_token(token, {username, phone, codes_.now() + kResetTokenLifetime});
        Answer answer = done("验证码验证成功");
        answer.body["reset_token"] = token;
        return answer;
    } catch (const std::exception& e) {
        return refusal(std::string("验证失败: ") + e.what(), 500);
    }
}

Answer SmsRecovery::reset_password(const Json* body) {
    try {
        return reset_checked(body_object(body));
    } catch (const std::exception& e) {
        return refusal(std::string("重置失败: ") + e.what(), 500);
    }
}

Answer SmsRecovery::reset_checked(const Json& body) {
    const std::string username = field_text(body, "username");
    const std::string phone = field_text(body, "phone");
    const std::string new_password = field_text(body, "new_password");
    const std::string token = field_text(body, "reset_token");
    if (username.empty() || phone.empty() || new_password.empty() || token.empty())
        return refusal("请提供完整信息");
    if (text::length(new_password) < 6) return refusal("密码长度至少为6位");

    auto entry = codes_.find_reset_token(token);
    if (!entry) return refusal("重置令牌无效");
    // The moment of expiry still counts as valid: with expires_at 1600, a reset at 1600 passes and
    // one at 1601 is refused. An expired token is removed when it's found.
    if (codes_.now() > entry->expires_at) {
        codes_.take_reset_token(token);
        return refusal("重置令牌已过期");
    }
    // A mismatch leaves the token in the store, so a request with the right values can still use
    // it.
    if (entry->username != username || entry->phone != phone) return refusal("用户信息不匹配");

    // The account may have changed since the token was issued, so its present phone must still be
    // the one that received the code.
    auto record = accounts_.get_teacher_info(username);
    if (!record.ok()) throw std::runtime_error(record.error());
    if (!record.value().is_object()) return refusal("用户不存在");
    if (json::string_or(record.value(), "phone") != phone) return refusal("手机号与账号不匹配");

    // The token is claimed before the write, so two resets with it cannot both pass; a failed
    // write gives it back.
    auto claimed = codes_.take_reset_token(token);
    // The earlier find only looked at the token. This refusal meets a request that found it but
    // lost it to another before claiming it.
    if (!claimed) return refusal("重置令牌无效");
    const data::Outcome saved = accounts_.set_teacher_password(username, new_password);
    if (!saved.ok) {
        // The entry goes back with its old expires_at, so a failed save doesn't lengthen the
        // token's life.
        codes_.put_reset_token(token, *claimed);
        if (saved.failure == data::Failure::not_found) return refusal("用户不存在");
        if (saved.failure == data::Failure::save_failed) return refusal("保存失败", 500);
        throw std::runtime_error(saved.message);
    }
    // Whoever still holds a session of the account (perhaps the one who took it) is out.
    data::end_all_sessions(sessions_, username);
    return done("密码重置成功");
}

}  // namespace tv::accounts
