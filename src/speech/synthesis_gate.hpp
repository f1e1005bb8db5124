#pragma once
// Caps the synthesis work of a server that needs no login to be asked: a few syntheses run at
// once, a short queue waits for them, and one client address gets only so many a minute.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "common/clock.hpp"

namespace tv::speech {

struct GateLimits {
    int running = 2;                            // syntheses at once
    int waiting = 4;                            // requests that may queue for a turn
    std::chrono::milliseconds max_wait{20000};  // how long one waits before giving up
};

class SynthesisGate {
  public:
    explicit SynthesisGate(GateLimits limits) : limits_(limits) {}

    // A running turn; ends when destroyed.
    class Turn {
      public:
        explicit Turn(SynthesisGate* gate) : gate_(gate) {}
        Turn(Turn&& other) noexcept : gate_(other.gate_) { other.gate_ = nullptr; }
        Turn& operator=(Turn&&) = delete;
        Turn(const Turn&) = delete;
        ~Turn() {
            if (gate_) gate_->release();
        }

      private:
        SynthesisGate* gate_;
    };

    // A turn, or nullopt when the queue is full or the wait ran out.
    std::optional<Turn> enter();
    int running() const;
    int waiting() const;

  private:
    void release();

    const GateLimits limits_;
    mutable std::mutex mu_;
    std::condition_variable turn_free_;
    int running_ = 0;
    int waiting_ = 0;
};

// At most `per_window` requests per client address within `window_seconds`.
class AddressRateLimit {
  public:
    AddressRateLimit(int per_window, double window_seconds, const Clock& clock)
        : per_window_(per_window), window_(window_seconds), clock_(clock) {}

    // 0 when the address may go ahead (the request is counted); otherwise the whole seconds
    // until it may ask again.
    int take(const std::string& address);

  private:
    const int per_window_;
    const double window_;
    const Clock& clock_;
    std::mutex mu_;
    std::unordered_map<std::string, std::deque<double>> seen_;
};

}  // namespace tv::speech
