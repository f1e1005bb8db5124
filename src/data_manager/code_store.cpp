/*
 * Keeps SMS codes and reset tokens in two maps behind one mutex. Entries arrive through the put
 * methods and leave when they are used, removed, replaced, found expired on checking, or swept by
 * cleanup_expired_data(). Methods that judge and remove do both under a single lock, so two
 * requests cannot use up the same entry.
 */
#include "data_manager/code_store.hpp"

#include "common/crypto.hpp"
#include "common/log.hpp"

namespace tv::data {

std::string generate_reset_token() {
    return crypto::hex(crypto::random_bytes(16));
}

CodeStore::CodeStore(const Clock& clock) : clock_(clock) {}

void CodeStore::put_sms_code(const std::string& phone, SmsCode entry) {
    std::lock_guard lock(lock_);
    sms_codes_[phone] = std::move(entry);
}

std::optional<SmsCode> CodeStore::find_sms_code(const std::string& phone) const {
    std::lock_guard lock(lock_);
    auto it = sms_codes_.find(phone);
    if (it == sms_codes_.end()) return std::nullopt;
    // Returned as a copy, since another thread may erase the entry once the lock is released.
    // Expiry is not checked here.
    return it->second;
}

bool CodeStore::remove_sms_code(const std::string& phone) {
    std::lock_guard lock(lock_);
    return sms_codes_.erase(phone) > 0;
}

// `matches` runs while the mutex is held, so it must not call back into this store: the mutex is
// not recursive. Expiry is judged first, so a late code is reported as expired even when it is
// right.
SmsCodeCheck CodeStore::check_sms_code(const std::string& phone,
                                       const std::function<bool(const SmsCode&)>& matches,
                                       bool take) {
    std::lock_guard lock(lock_);
    auto it = sms_codes_.find(phone);
    if (it == sms_codes_.end()) return SmsCodeCheck::missing;
    // The exact moment of expiry still counts as valid: with expiry 1000, a check at 1000 goes on
    // and one at 1000.5 removes the entry. The clean-up draws the same boundary.
    if (now() > it->second.expires_at) {
        sms_codes_.erase(it);
        return SmsCodeCheck::expired;
    }
    if (!matches(it->second)) {
        // Tries one to four answer `wrong` and keep the entry; the fifth reaches the limit and
        // removes it.
        if (++it->second.wrong_tries < kMaxWrongSmsCodeTries) return SmsCodeCheck::wrong;
        sms_codes_.erase(it);
        return SmsCodeCheck::dropped;
    }
    // Without `take` the entry stays for a later check, and its count of wrong tries is not reset.
    if (take) sms_codes_.erase(it);
    return SmsCodeCheck::ok;
}

void CodeStore::put_reset_token(const std::string& token, ResetToken entry) {
    std::lock_guard lock(lock_);
    reset_tokens_[token] = std::move(entry);
}

std::optional<ResetToken> CodeStore::find_reset_token(const std::string& token) const {
    std::lock_guard lock(lock_);
    auto it = reset_tokens_.find(token);
    if (it == reset_tokens_.end()) return std::nullopt;
    return it->second;
}

// Of two simultaneous calls with one token, only the first gets the entry. The expiry time is
// returned with it for the caller to judge.
std::optional<ResetToken> CodeStore::take_reset_token(const std::string& token) {
    std::lock_guard lock(lock_);
    auto it = reset_tokens_.find(token);
    if (it == reset_tokens_.end()) return std::nullopt;
    ResetToken entry = std::move(it->second);
    reset_tokens_.erase(it);
    return entry;
}

void CodeStore::cleanup_expired_data() {
    std::size_t codes = 0, tokens = 0;
    {
        std::lock_guard lock(lock_);
        // One reading of the clock serves both maps, so codes and tokens are measured against the
        // same instant.
        const double now = this->now();
        codes =
            std::erase_if(sms_codes_, [now](const auto& kv) { return kv.second.expires_at < now; });
        tokens = std::erase_if(reset_tokens_,
                               [now](const auto& kv) { return kv.second.expires_at < now; });
    }
    if (codes || tokens)
        log::line("🧹 清理过期数据: " + std::to_string(codes) + " 个验证码, " +
                  std::to_string(tokens) + " 个令牌");
}

std::size_t CodeStore::sms_code_count() const {
    std::lock_guard lock(lock_);
    return sms_codes_.size();
}

std::size_t CodeStore::reset_token_count() const {
    std::lock_guard lock(lock_);
    return reset_tokens_.size();
}

}  // namespace tv::data
