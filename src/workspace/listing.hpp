#pragma once
// Folder listing entries {name, type, size, modified, path}, optionally with the folder's
// meta merged in, sorted folders first and then files, each by name in code-point order.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"

namespace tv::workspace {

struct ListingOptions {
    bool skip_meta_files = false;  // names ending in ".task.json"
    bool skip_hidden = false;      // names beginning with "."
    // Folder entries take the fields of their own meta file. A folder reached through a link
    // gets them only when it resolves inside this base.
    std::optional<std::filesystem::path> merge_meta_within;
    // Names that are links leading outside this (resolved) folder are left out, so a listing
    // shown to students and guests never reveals what lies beyond the folder opened to them.
    std::optional<std::filesystem::path> links_within;
};

// Size and modification time of a path (links followed, the link itself when it dangles).
struct EntryStat {
    bool is_dir = false;
    std::uint64_t size = 0;  // 0 for a folder
    double modified = 0;     // seconds since the epoch, with fraction
};
std::optional<EntryStat> stat_entry(const std::filesystem::path& p);

// `prefix` and the name joined by "/" (the name alone when prefix is empty); every "\"
// becomes "/".
std::string entry_path(std::string_view prefix, std::string_view name);

// Stable: folders first, then files; each group by `name` (a non-text name by its JSON text).
void sort_listing(Json& items);

// Every name of the folder as an entry, sorted. Throws std::filesystem::filesystem_error
// when the folder cannot be listed.
Json list_folder(const std::filesystem::path& folder, std::string_view prefix,
                 const ListingOptions& options);

}  // namespace tv::workspace
