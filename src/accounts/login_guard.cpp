/*
 * Issues and checks captchas and limits captcha fetches and password failures, with all state in
 * memory. captcha_lock_ covers the captchas, their expiry queue and the fetch windows;
 * counter_lock_ covers the failure counters, and no method holds both at once. Methods ending in
 * _locked expect captcha_lock_ to be held already, since a std::mutex cannot be locked twice by
 * one thread. A password check runs from reserve_password_check to finish_password_check, which
 * turns the reserved slot into a failure or a reset.
 */
#include "accounts/login_guard.hpp"

#include "common/crypto.hpp"
#include "common/text.hpp"

namespace tv::accounts {

LoginGuard::LoginGuard(const Clock& clock) : clock_(clock) {}

void LoginGuard::sweep_locked(double now) {
    while (!captcha_order_.empty()) {
        const auto& [expires_at, token] = captcha_order_.front();
        auto it = captchas_.find(token);
        // check_captcha erases from the map only, so the queue can still name a token that is
        // gone; such an entry is just popped.
        const bool stale = it == captchas_.end() || it->second.expires_at != expires_at;
        // Stops at the first live entry once the map is below the cap. With 200000 live captchas
        // the oldest is dropped although unexpired, leaving room for the one issue_captcha adds
        // next.
        if (!stale && expires_at >= now && captchas_.size() < kCaptchaCap) break;
        if (!stale) captchas_.erase(it);
        captcha_order_.pop_front();
    }
}

std::string LoginGuard::issue_captcha(const std::string& code) {
    std::string token = text::replace_all(crypto::uuid4(), "-", "");
    const double now = this->now();
    std::lock_guard lock(captcha_lock_);
    sweep_locked(now);
    captchas_[token] = Captcha{code, now + kCaptchaLifetime, 0};
    captcha_order_.emplace_back(now + kCaptchaLifetime, token);
    return token;
}

CaptchaCheck LoginGuard::check_captcha(const std::string& token, const std::string& code) {
    const double now = this->now();
    std::lock_guard lock(captcha_lock_);
    auto it = captchas_.find(token);
    if (it == captchas_.end()) return CaptchaCheck::expired;
    if (now > it->second.expires_at) {
        captchas_.erase(it);
        return CaptchaCheck::expired;
    }
    if (text::lower(it->second.code) == text::lower(code)) {
        captchas_.erase(it);
        return CaptchaCheck::ok;
    }
    // Four digits allow only 10 000 codes: unlimited guesses on one token would find it.
    if (++it->second.wrong >= kCaptchaMaxWrong) captchas_.erase(it);
    // The fifth wrong code removes the token but still answers wrong; a sixth try finds nothing
    // and answers expired.
    return CaptchaCheck::wrong;
}

void LoginGuard::sweep_fetches_locked(double now) {
    std::erase_if(fetches_, [now](const auto& entry) {
        return now - entry.second.start >= kCaptchaFetchWindow;
    });
}

Admission LoginGuard::admit_captcha_fetch(const std::string& address) {
    const double now = this->now();
    std::lock_guard lock(captcha_lock_);
    // Many addresses at once (a flood with forged sources cannot happen over TCP, but a big
    // school can): finished windows go before the table grows further.
    if (fetches_.size() >= 10000) sweep_fetches_locked(now);
    FetchWindow& w = fetches_[address];
    // A count of 0 marks an entry just created by the lookup. The window is fixed from its first
    // fetch: 30 are allowed, the 31st is blocked, and blocked tries do not prolong the 60 seconds.
    if (w.count == 0 || now - w.start >= kCaptchaFetchWindow) w = FetchWindow{now, 0};
    if (w.count >= kCaptchaFetchLimit) return Admission::blocked;
    ++w.count;
    return Admission::allowed;
}

void LoginGuard::sweep() {
    const double now = this->now();
    {
        std::lock_guard lock(captcha_lock_);
        sweep_locked(now);
        sweep_fetches_locked(now);
    }
    std::lock_guard lock(counter_lock_);
    std::erase_if(counters_, [now](const auto& entry) {
        const Counter& c = entry.second;
        // A counter with checks under way must stay, or their reserved slots would be forgotten
        // and more checks could start than the limit allows.
        return c.in_flight == 0 && now - c.last_fail >= kFailBlockSeconds;
    });
}

std::size_t LoginGuard::captcha_count() const {
    std::lock_guard lock(captcha_lock_);
    return captchas_.size();
}

Admission LoginGuard::admit(const std::string& address) {
    const double now = this->now();
    std::lock_guard lock(counter_lock_);
    Counter& c = counters_[address];
    if (c.count >= kFailLimit) {
        // With the fifth failure at second 1000, the address is blocked up to second 1900, when
        // the count restarts. Blocked tries leave last_fail alone, so they do not extend the
        // block.
        if (now - c.last_fail < kFailBlockSeconds) return Admission::blocked;
        c.count = 0;
    }
    return Admission::allowed;
}

Admission LoginGuard::reserve_password_check(const std::string& address) {
    std::lock_guard lock(counter_lock_);
    Counter& c = counters_[address];
    // Checks under way count as if they had failed: with 3 failures and 2 running, 3 + 2 reaches 5
    // and a further one is blocked. No time is compared here; a full count is cleared by admit, a
    // success or sweep.
    if (c.count + c.in_flight >= kFailLimit) return Admission::blocked;
    ++c.in_flight;
    return Admission::allowed;
}

// Call exactly once for each allowed reservation; a slot never given back keeps counting towards
// the limit, and sweep will not drop its counter.
void LoginGuard::finish_password_check(const std::string& address, bool success) {
    const double now = this->now();
    std::lock_guard lock(counter_lock_);
    auto it = counters_.find(address);
    if (success) {
        if (it != counters_.end()) {
            // Another check from the same address may still be under way: keep its slot.
            if (it->second.in_flight > 1) {
                --it->second.in_flight;
                it->second.count = 0;
                it->second.last_fail = 0;
            } else {
                counters_.erase(it);
            }
        }
        return;
    }
    Counter& c = counters_[address];
    // The test keeps in_flight from going negative when no reservation is open.
    if (c.in_flight > 0) --c.in_flight;
    ++c.count;
    c.last_fail = now;
}

int LoginGuard::failure_count(const std::string& address) const {
    std::lock_guard lock(counter_lock_);
    auto it = counters_.find(address);
    return it == counters_.end() ? 0 : it->second.count;
}

}  // namespace tv::accounts
