#pragma once
// Server-wide state of the teacher login: the issued captchas (by token) and the failure
// counters (by client address). Every operation is one step under the guard's locks, so
// parallel logins can neither share a captcha nor exceed the failure limit.
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

#include "common/clock.hpp"

namespace tv::accounts {

inline constexpr double kCaptchaLifetime = 300;
inline constexpr int kCaptchaMaxWrong = 5;          // wrong codes before a token is dropped
inline constexpr std::size_t kCaptchaCap = 200000;  // live entries kept under a flood
inline constexpr int kCaptchaFetchLimit = 30;       // captchas one address may fetch ...
inline constexpr double kCaptchaFetchWindow = 60;   // ... within this many seconds
inline constexpr int kFailLimit = 5;
inline constexpr double kFailBlockSeconds = 900;

enum class CaptchaCheck { ok, expired, wrong };
enum class Admission { allowed, blocked };

class LoginGuard {
  public:
    explicit LoginGuard(const Clock& clock = real_clock());

    // Seconds since the epoch, the unit of the expiry and failure times.
    double now() const { return clock_.epoch_seconds(); }

    // Stores a new entry for `code` and returns its token. Expired entries are swept first.
    std::string issue_captcha(const std::string& code);
    // Looks the token up and compares the code (ignoring letter case) in one step. An
    // unknown or expired token is removed and answers expired; a match removes the entry; a
    // mismatch keeps it until it has been guessed wrong kCaptchaMaxWrong times.
    CaptchaCheck check_captcha(const std::string& token, const std::string& code);
    std::size_t captcha_count() const;
    // Counts one captcha fetch of the address; blocked once it has fetched
    // kCaptchaFetchLimit within the current kCaptchaFetchWindow.
    Admission admit_captcha_fetch(const std::string& address);
    // Drops expired captchas, finished fetch windows and failure counters past their block
    // window, so that nothing unused stays in memory. Run periodically.
    void sweep();

    // Step one of a login: blocked while the address has kFailLimit failures within the
    // block window; past the window the count starts again from 0.
    Admission admit(const std::string& address);
    // Reserves one password check for the address; blocked when the failures already
    // counted plus the checks under way reach the limit.
    Admission reserve_password_check(const std::string& address);
    // Ends a reserved check: a wrong password counts a failure, a right one removes the
    // address's counter.
    void finish_password_check(const std::string& address, bool success);

    int failure_count(const std::string& address) const;

  private:
    struct Captcha {
        std::string code;
        double expires_at = 0;
        int wrong = 0;
    };
    struct Counter {
        int count = 0;
        double last_fail = 0;
        int in_flight = 0;
    };
    struct FetchWindow {
        double start = 0;
        int count = 0;
    };
    void sweep_locked(double now);
    void sweep_fetches_locked(double now);

    const Clock& clock_;
    mutable std::mutex captcha_lock_;
    std::unordered_map<std::string, Captcha> captchas_;
    std::deque<std::pair<double, std::string>> captcha_order_;  // (expiry, token), oldest first
    std::unordered_map<std::string, FetchWindow> fetches_;      // under captcha_lock_
    mutable std::mutex counter_lock_;
    std::unordered_map<std::string, Counter> counters_;
};

}  // namespace tv::accounts
