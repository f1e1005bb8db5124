/*
 * Makes a teacher's key from a random UUID and stores it through the account store, answering the
 * key only once it has been saved.
 */
#include "accounts/user_key.hpp"

#include "common/crypto.hpp"
#include "common/log.hpp"
#include "common/text.hpp"

namespace tv::accounts {

// The UUID text has 36 characters, four of them dashes, which leaves 32.
std::string make_user_key() {
    return text::replace_all(crypto::uuid4(), "-", "");
}

Answer replace_user_key(data::AccountStore& accounts, const std::string& username) {
    const std::string key = make_user_key();
    Json changes = Json::object();
    changes["user_key"] = key;
    const data::Outcome outcome = accounts.update_teacher_info(username, changes);
    switch (outcome.failure) {
        case data::Failure::none:
            break;
        case data::Failure::not_found:
            return refusal("教师账号不存在", 404);
        default:
            // The store's own message goes to the log only; the client gets a general one.
            log::line("❌ 保存专属密钥失败: " + outcome.message);
            return refusal("保存失败", 500);
    }
    log::line("🔑 已为教师 " + username + " 生成新的专属密钥");
    Answer answer = done("已生成新的专属密钥，旧密钥的地址已失效");
    answer.body["user_key"] = key;
    return answer;
}

}  // namespace tv::accounts
