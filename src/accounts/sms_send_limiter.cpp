/*
 * Decides whether an SMS may go out, using two sliding windows: the last send per phone and the
 * send times per address. One mutex guards both maps, so checking and counting are a single step
 * for concurrent requests.
 */
#include "accounts/sms_send_limiter.hpp"

#include <cmath>

namespace tv::accounts {
namespace {

constexpr double kHour = 3600;

// Rounds up, so that 37.4 gives 38, and never returns 0, which reserve uses for an allowed send.
long wait_seconds(double seconds) {
    return std::max(1L, static_cast<long>(std::ceil(seconds)));
}

}  // namespace

SmsSendLimiter::SmsSendLimiter(const Clock& clock, SmsSendLimits limits)
    : clock_(clock), limits_(limits) {}

// The caller must hold lock_. After it, a phone still in the map is a phone that must wait, which
// reserve relies on. Times are appended in order, so the oldest are at the front.
void SmsSendLimiter::sweep(double now) {
    std::erase_if(last_send_by_phone_,
                  [&](const auto& kv) { return now - kv.second >= limits_.per_phone_interval; });
    for (auto it = sends_by_address_.begin(); it != sends_by_address_.end();) {
        auto& times = it->second;
        while (!times.empty() && now - times.front() >= kHour) times.pop_front();
        it = times.empty() ? sends_by_address_.erase(it) : std::next(it);
    }
}

long SmsSendLimiter::reserve(const std::string& address, const std::string& phone) {
    std::lock_guard lock(lock_);
    const double now = clock_.epoch_seconds();
    sweep(now);
    // With an interval of 60 and a send 20 seconds ago the wait is 40. A refused request returns
    // before anything is recorded, so asking again doesn't lengthen the wait.
    if (auto it = last_send_by_phone_.find(phone); it != last_send_by_phone_.end())
        return wait_seconds(limits_.per_phone_interval - (now - it->second));
    auto& times = sends_by_address_[address];
    if (static_cast<int>(times.size()) >= limits_.per_address_per_hour)
        return wait_seconds(kHour - (now - times.front()));
    times.push_back(now);
    last_send_by_phone_[phone] = now;
    return 0;
}

void SmsSendLimiter::release_phone(const std::string& phone) {
    std::lock_guard lock(lock_);
    last_send_by_phone_.erase(phone);
}

}  // namespace tv::accounts
