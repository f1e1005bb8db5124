#pragma once
// Listing a folder that a teacher opened to people without a workspace of their own
// (students, guests): only what lies inside the opened folder, whatever the path says, and
// nothing that is not meant for them (meta files, hidden names, the answer stores).
#include <filesystem>
#include <optional>
#include <string_view>

#include "common/json.hpp"
#include "common/paths.hpp"

namespace tv::workspace {

// "data" and "uploads" directly in a teacher folder hold every task's answers and uploaded
// files; they are never opened to students or guests, whatever their flags say.
bool is_answer_store(std::string_view first_level_name);

// True when a "/"- or "\"-separated path has a segment beginning with "." (a hidden name,
// "." and ".." included). Listings hide such names, so they cannot be browsed into either.
bool has_hidden_segment(std::string_view path);

// Whether a folder named by its full folder path ("<teacher>/<folder>/...") can ever be browsed
// by students or guests: not inside an answer store, no hidden name on the way.
bool is_browsable_path(std::string_view full_path);

// The entries of `target` (joined below the opened folder, not yet resolved), or nullopt when
// it is not an existing folder lying inside the resolved `opened` folder. Entries as the
// workspace lists them, without meta, with `path` = prefix + "/" + name; names ending in
// ".task.json" or beginning with ".", and links that lead outside the opened folder, are left
// out. Throws std::filesystem errors when the folder cannot be read.
std::optional<Json> list_opened_folder(const std::filesystem::path& opened,
                                       const std::filesystem::path& target,
                                       std::string_view prefix);

}  // namespace tv::workspace
