#pragma once
// Each teacher's own data (assignments and a list of submissions), held in memory and
// written back lazily: a change marks the teacher modified and the auto-save pass writes it.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "common/json.hpp"
#include "common/paths.hpp"
#include "data_manager/result.hpp"

namespace tv::data {

// {"assignments": [], "submissions": []}
Json get_empty_teacher_data();

class TeacherDataCache {
  public:
    explicit TeacherDataCache(Paths paths);
    TeacherDataCache(const TeacherDataCache&) = delete;
    TeacherDataCache& operator=(const TeacherDataCache&) = delete;

    // Makes sure the teacher's data is cached; returns at once when it is.
    void load_teacher_data_to_memory(const std::string& username);
    // A deep copy of the cached data, loading it first when needed; never null.
    Json get_teacher_data(const std::string& username);
    // Replaces the cached object and marks the teacher modified; writes nothing.
    void update_teacher_data(const std::string& username, Json data);
    // Writes the cached data now.
    bool manual_save_teacher(const std::string& username);
    // (true, path of web/data/backup_<username>_<stamp>.json) or (false, failure text).
    std::pair<bool, std::string> export_teacher_data(const std::string& username);
    // (flag, message) as the import route passes it on.
    std::pair<bool, std::string> import_teacher_data(const std::string& username,
                                                     const std::filesystem::path& file);

    // One auto-save pass over the modified teachers; the auto-save thread calls it.
    void auto_save_pass();
    // Writes every modified teacher once (orderly shutdown). False when one failed.
    bool save_all_modified();

    // Drops the teacher's entry (the account is gone): unsaved changes are discarded and a
    // save already under way is waited for, so nothing writes the data folder afterwards.
    void forget_teacher(const std::string& username);

    bool is_cached(const std::string& username) const;
    bool is_modified(const std::string& username) const;

  private:
    struct Entry {
        Json data;
        bool modified = false;
        std::uint64_t version = 0;  // bumped by every update
        // Data files that were unreadable or not lists at load: copied aside before the
        // first save overwrites them.
        std::set<std::string> unreadable;
    };
    struct WriteState {
        std::mutex mutex;  // one writer of a teacher's files at a time
        std::uint64_t written_version = 0;
        bool any_written = false;
        std::set<std::string> set_aside;  // data types already copied aside
    };
    enum class SaveKind { manual, automatic, shutdown };

    void load_locked(const std::string& username);
    // Takes a copy under the data lock and clears the flag; writes it outside the lock.
    // nullopt when the teacher is not cached.
    std::optional<bool> save_now(const std::string& username, SaveKind kind);
    bool write_copy(const std::string& username, const Json& copy, std::uint64_t version,
                    std::set<std::string> unreadable);
    std::shared_ptr<WriteState> write_state_locked(const std::string& username);

    Paths paths_;
    mutable std::mutex data_lock_;  // guards entries_ and write_states_, never held while writing
    std::map<std::string, Entry> entries_;
    std::map<std::string, std::shared_ptr<WriteState>> write_states_;
};

}  // namespace tv::data
