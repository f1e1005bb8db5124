#pragma once
// Failure counting for the private-student login: a student number of a teacher is locked
// after a few wrong passwords, and a client address after many, so a whole class behind one
// address is not locked out by a few typos while guessing from one place still stops.
#include <mutex>
#include <string>
#include <unordered_map>

#include "common/clock.hpp"

namespace tv::accounts {

inline constexpr int kStudentFailLimit = 5;
inline constexpr int kStudentAddressFailLimit = 30;
inline constexpr double kStudentBlockSeconds = 900;

class StudentLoginGuard {
  public:
    explicit StudentLoginGuard(const Clock& clock = real_clock(),
                               int address_limit = kStudentAddressFailLimit);
    // TV_STUDENT_LOGIN_ADDRESS_LIMIT when it is a whole number from 1 up, else the default.
    static int address_limit_from_env();

    bool address_blocked(const std::string& address);
    // Reserves one password check; false when the address or the student already has as many
    // failures (counted plus checks under way) as its limit within the window.
    bool reserve(const std::string& address, const std::string& student);
    // Ends a reserved check. A failure counts for both; a success clears the student's count
    // (the address keeps its count: one good login must not wipe another's guesses).
    void finish(const std::string& address, const std::string& student, bool success);
    // A failure that names no student (an unknown teacher) counts for the address only.
    void count_address_failure(const std::string& address);

  private:
    struct Counter {
        int count = 0;
        double last_fail = 0;
        int in_flight = 0;
    };
    using Counters = std::unordered_map<std::string, Counter>;
    Counter& fresh(Counters& map, const std::string& key, double now);
    void sweep(Counters& map, double now);

    const Clock& clock_;
    int address_limit_;
    std::mutex lock_;
    Counters addresses_;
    Counters students_;
};

}  // namespace tv::accounts
