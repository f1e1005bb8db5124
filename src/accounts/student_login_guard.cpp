/*
 * Keeps one counter per address and one per student, each holding recorded failures and checks
 * still running. A caller reserves before verifying a password and calls finish once afterwards,
 * which turns the running check into a failure or releases it. One mutex covers both maps; fresh
 * and sweep expect it to be held.
 */
#include "accounts/student_login_guard.hpp"

#include <cstdlib>

#include "common/text.hpp"

namespace tv::accounts {
namespace {

constexpr std::size_t kSweepAbove = 10000;  // entries kept before expired ones are dropped

}  // namespace

StudentLoginGuard::StudentLoginGuard(const Clock& clock, int address_limit)
    : clock_(clock), address_limit_(address_limit) {}

// Text that is no number, 0 or a value above 1000000 gives the default of 30; the upper bound also
// keeps the cast to int in range.
int StudentLoginGuard::address_limit_from_env() {
    const char* v = std::getenv("TV_STUDENT_LOGIN_ADDRESS_LIMIT");
    if (!v) return kStudentAddressFailLimit;
    const auto n = text::parse_int(v);
    return n && *n >= 1 && *n <= 1000000 ? static_cast<int>(*n) : kStudentAddressFailLimit;
}

// The window runs from the latest failure: after failures at 0 s and 800 s the count lapses at
// 1700 s, not at 900 s. Running checks are left untouched.
StudentLoginGuard::Counter& StudentLoginGuard::fresh(Counters& map, const std::string& key,
                                                     double now) {
    Counter& c = map[key];
    if (c.count > 0 && now - c.last_fail >= kStudentBlockSeconds) c.count = 0;
    return c;
}

void StudentLoginGuard::sweep(Counters& map, double now) {
    if (map.size() <= kSweepAbove) return;
    for (auto it = map.begin(); it != map.end();) {
        // An entry with a running check stays, because its finish still has to find it.
        const bool idle =
            it->second.in_flight == 0 &&
            (it->second.count == 0 || now - it->second.last_fail >= kStudentBlockSeconds);
        it = idle ? map.erase(it) : std::next(it);
    }
}

bool StudentLoginGuard::address_blocked(const std::string& address) {
    std::lock_guard guard(lock_);
    const Counter& c = fresh(addresses_, address, clock_.epoch_seconds());
    return c.count + c.in_flight >= address_limit_;
}

bool StudentLoginGuard::reserve(const std::string& address, const std::string& student) {
    std::lock_guard guard(lock_);
    const double now = clock_.epoch_seconds();
    // Sweeping comes before the references are taken, as erasing an entry would leave them
    // dangling.
    sweep(addresses_, now);
    sweep(students_, now);
    Counter& a = fresh(addresses_, address, now);
    Counter& s = fresh(students_, student, now);
    // Three failures plus two running checks already fill a student's limit of five. Nothing is
    // raised unless both limits have room.
    if (a.count + a.in_flight >= address_limit_ || s.count + s.in_flight >= kStudentFailLimit)
        return false;
    ++a.in_flight;
    ++s.in_flight;
    return true;
}

void StudentLoginGuard::finish(const std::string& address, const std::string& student,
                               bool success) {
    std::lock_guard guard(lock_);
    const double now = clock_.epoch_seconds();
    Counter& a = addresses_[address];
    Counter& s = students_[student];
    if (a.in_flight > 0) --a.in_flight;
    if (s.in_flight > 0) --s.in_flight;
    if (success) {
        s.count = 0;
        return;
    }
    ++a.count;
    a.last_fail = now;
    ++s.count;
    s.last_fail = now;
}

void StudentLoginGuard::count_address_failure(const std::string& address) {
    std::lock_guard guard(lock_);
    const double now = clock_.epoch_seconds();
    Counter& a = fresh(addresses_, address, now);
    ++a.count;
    a.last_fail = now;
}

}  // namespace tv::accounts
