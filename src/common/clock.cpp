/*
 * Gives the current time, either from the machine or from two counters moved by hand. Each
 * ManualClock constructor ends in the one taking a time_point, which stores both times as tick
 * counts in atomics, so readers need no lock. epoch_seconds goes through the virtual system_now
 * and so works for either clock.
 */
#include "common/clock.hpp"

namespace tv {
namespace {

class RealClock final : public Clock {
  public:
    Steady::time_point steady_now() const override { return Steady::now(); }
    System::time_point system_now() const override { return System::now(); }
};

}  // namespace

double Clock::epoch_seconds() const {
    // Whole seconds and the fraction apart, so whole-second times stay exact and a limit
    // "900 s after" compares as the arithmetic says.
    const auto since = system_now().time_since_epoch();
    // floor rounds down, not towards zero, so the fraction is never negative: -0.25 s splits into
    // -1 and 0.75.
    const auto whole = std::chrono::floor<std::chrono::seconds>(since);
    return static_cast<double>(whole.count()) +
           std::chrono::duration<double>(since - whole).count();
}

const Clock& real_clock() {
    // Built on the first call and kept until the program ends, so callers may hold the reference.
    static const RealClock clock;  // stateless, so sharing it is safe
    return clock;
}

ManualClock::ManualClock() : ManualClock(System::now()) {}

ManualClock::ManualClock(System::time_point start)
    : steady_(Steady::now().time_since_epoch().count()),
      system_(start.time_since_epoch().count()) {}

ManualClock::ManualClock(double epoch_seconds)
    : ManualClock(System::time_point(std::chrono::duration_cast<System::duration>(
          std::chrono::duration<double>(epoch_seconds)))) {}

Clock::Steady::time_point ManualClock::steady_now() const {
    return Steady::time_point(Steady::duration(steady_.load()));
}

Clock::System::time_point ManualClock::system_now() const {
    return System::time_point(System::duration(system_.load()));
}

void ManualClock::advance_by(std::chrono::nanoseconds by) {
    // Each counter has its own clock's tick as unit, hence the separate casts.
    steady_ += std::chrono::duration_cast<Steady::duration>(by).count();
    system_ += std::chrono::duration_cast<System::duration>(by).count();
}

}  // namespace tv
