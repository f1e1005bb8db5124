/*
 * Limits work in two independent ways, each under its own mutex. SynthesisGate counts running and
 * waiting requests; enter hands out a Turn whose destructor calls release, so a Turn must not
 * outlive its gate. AddressRateLimit keeps the times of accepted requests per address and compares
 * them with a sliding window.
 */
#include "speech/synthesis_gate.hpp"

#include <cmath>

namespace tv::speech {

std::optional<SynthesisGate::Turn> SynthesisGate::enter() {
    std::unique_lock lock(mu_);
    if (running_ < limits_.running) {
        ++running_;
        return Turn(this);
    }
    if (waiting_ >= limits_.waiting) return std::nullopt;
    ++waiting_;
    // The lock is dropped while waiting, so a newcomer may take the freed place first; the
    // condition is therefore checked again on each wake-up.
    const bool got =
        turn_free_.wait_for(lock, limits_.max_wait, [this] { return running_ < limits_.running; });
    --waiting_;
    if (!got) return std::nullopt;
    ++running_;
    return Turn(this);
}

void SynthesisGate::release() {
    {
        std::lock_guard lock(mu_);
        --running_;
    }
    turn_free_.notify_one();
}

int SynthesisGate::running() const {
    std::lock_guard lock(mu_);
    return running_;
}

int SynthesisGate::waiting() const {
    std::lock_guard lock(mu_);
    return waiting_;
}

int AddressRateLimit::take(const std::string& address) {
    const double now = clock_.epoch_seconds();
    std::lock_guard lock(mu_);
    // Forget addresses that have been quiet for a window, so the table stays small.
    if (seen_.size() > 1024) {
        for (auto it = seen_.begin(); it != seen_.end();) {
            if (it->second.empty() || it->second.back() <= now - window_)
                it = seen_.erase(it);
            else
                ++it;
        }
    }
    auto& times = seen_[address];
    while (!times.empty() && times.front() <= now - window_) times.pop_front();
    if (static_cast<int>(times.size()) >= per_window_) {
        // With a window of 60, an oldest entry at 100 and now at 130.5, the wait is 29.5, rounded
        // up to 30.
        const double wait = times.front() + window_ - now;
        return std::max(1, static_cast<int>(std::ceil(wait)));
    }
    // Only accepted requests are recorded, so refused ones do not lengthen the wait.
    times.push_back(now);
    return 0;
}

}  // namespace tv::speech
