#pragma once
// The template lists every teacher shares (prompt, interactive, assignment and page
// templates), one file each in web/data/shared, cached in memory and written through at
// every change.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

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
    // True when the last load fell back to the defaults.
    bool load_failed() const;

  private:
    const Json& load_locked();

    Paths paths_;
    mutable std::mutex lock_;  // guards cache_, load_failed_ and version_
    std::optional<Json> cache_;
    bool load_failed_ = false;
    std::uint64_t version_ = 0;
    std::mutex write_lock_;  // one writer of the files at a time
    std::uint64_t written_version_ = 0;
};

}  // namespace tv::data
