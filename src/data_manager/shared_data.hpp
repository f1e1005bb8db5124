#pragma once
// The template lists every teacher shares (prompt, interactive, assignment and page
// templates), one file each in web/data/shared, cached in memory and written through at
// every change.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/paths.hpp"

namespace tv::data {

// The four keys in file order, with their file names.
struct SharedDataType {
    const char* key;
    const char* file;
};
inline constexpr SharedDataType kSharedDataTypes[] = {
    {"promptTemplates", "prompt_templates"},
    {"interactiveTemplates", "interactive_templates"},
    {"assignmentTemplates", "assignment_templates"},
    {"pageTemplates", "page_templates"},
};

// The default lists, stamped with the current local time.
Json get_empty_shared_data();
// web/data/shared/<data_type>.json
std::filesystem::path get_shared_data_file(const Paths& paths, std::string_view data_type);

class SharedDataStore {
  public:
    explicit SharedDataStore(Paths paths);
    SharedDataStore(const SharedDataStore&) = delete;
    SharedDataStore& operator=(const SharedDataStore&) = delete;

    // A copy of the shared data, loading it first when needed.
    Json get_shared_data();
    // Replaces the cache and writes the four files (outside the lock). After a failed
    // load the files are left alone: the cache then holds defaults, not what they hold.
    void update_shared_data(Json data);
    bool save_shared_data_to_disk(const Json& data);
    // Changes one list as one step under the shared lock: `change` gets the list (an empty
    // array when the key is absent) and says whether it changed it; only then is the list
    // stored and its own file written. A change to one list therefore never undoes a
    // concurrent change to another, and two changes to one list both survive.
    bool change_list(std::string_view key, const std::function<bool(Json& list)>& change);
    // True when the last load fell back to the defaults.
    bool load_failed() const;

  private:
    Json& load_locked();
    // Writes the listed keys' files from the cache as it is now, one writer at a time, each
    // file only when the cache holds a newer list than the one written last.
    void write_keys(const std::vector<std::string>& keys);

    Paths paths_;
    mutable std::mutex lock_;  // guards cache_, load_failed_ and versions_
    std::optional<Json> cache_;
    bool load_failed_ = false;
    std::map<std::string, std::uint64_t, std::less<>> versions_;  // bumped by every change
    std::mutex write_lock_;  // one writer of the files at a time; guards written_
    std::map<std::string, std::uint64_t, std::less<>> written_;
};

}  // namespace tv::data
