#pragma once
// The per-account session generation: a number kept by the server that every teacher
// session carries from its login on. Ending an account's sessions (logout, password change,
// account deletion) raises the number, so every cookie issued before no longer counts. The
// numbers live in web/data/sessions.state (a JSON object, written whole through a temporary
// file and a rename), so a restart with the same SECRET_KEY keeps them; the file's extension
// keeps it out of the served data folder.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/json.hpp"
#include "common/paths.hpp"

namespace tv::data {

class SessionGenerations {
  public:
    explicit SessionGenerations(const Paths& paths);
    SessionGenerations(const SessionGenerations&) = delete;
    SessionGenerations& operator=(const SessionGenerations&) = delete;

    // The account's generation; 0 for an account whose sessions were never ended.
    std::uint64_t current(std::string_view username);
    // Ends every session of the account issued so far and answers the new generation. A
    // failed write is logged; the change then holds until the next start.
    std::uint64_t end_sessions(std::string_view username);
    // end_sessions for several keys, written once.
    void end_sessions_of(const std::vector<std::string>& keys);

    std::filesystem::path file() const { return file_; }

  private:
    // The entry for accounts without one of their own (no user name is empty).
    static constexpr const char* kDefaultKey = "";
    void load_locked();
    void save_locked();
    std::uint64_t value_locked(const std::string& username) const;

    std::filesystem::path file_;
    std::mutex lock_;
    bool loaded_ = false;
    std::unordered_map<std::string, std::uint64_t> generations_;
};

// The generation of one private student of a teacher (id as stored in the student list). It
// cannot be a teacher's: user names hold no line breaks.
std::string student_session_key(std::string_view teacher, const Json& id);

}  // namespace tv::data
