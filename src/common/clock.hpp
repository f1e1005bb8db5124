#pragma once
// The one source of "now" for everything that compares times (login guards, lock-outs, rate
// limits, caches, sessions). It is passed in, defaulting to the machine's clocks, so a test
// moves time on with a ManualClock instead of waiting for it.
#include <atomic>
#include <chrono>

namespace tv {

class Clock {
  public:
    using Steady = std::chrono::steady_clock;
    using System = std::chrono::system_clock;

    virtual ~Clock() = default;
    // For ages, intervals and deadlines: never jumps when someone sets the wall clock.
    virtual Steady::time_point steady_now() const = 0;
    // For what is stored or shown: dates in records and names, expiry times kept as seconds.
    virtual System::time_point system_now() const = 0;
    // system_now() as seconds since 1970 with fraction, the unit the login state keeps.
    double epoch_seconds() const;
};

// The machine's clocks: the default of every constructor that takes a Clock.
const Clock& real_clock();

// A clock that moves only when told (both times by the same amount). Safe to read and advance
// from several threads.
class ManualClock final : public Clock {
  public:
    // Starts at the machine's current times, so file times and now still compare sensibly.
    ManualClock();
    // Starts at that wall time.
    explicit ManualClock(System::time_point start);
    // Starts at that many seconds since 1970.
    explicit ManualClock(double epoch_seconds);

    Steady::time_point steady_now() const override;
    System::time_point system_now() const override;

    template <typename Rep, typename Period>
    void advance(std::chrono::duration<Rep, Period> by) {
        advance_by(std::chrono::duration_cast<std::chrono::nanoseconds>(by));
    }

  private:
    void advance_by(std::chrono::nanoseconds by);

    std::atomic<Steady::duration::rep> steady_;
    std::atomic<System::duration::rep> system_;
};

}  // namespace tv
