#pragma once
// The folders of a teacher's own folder that hold what the students sent ("data" with the
// submission records, "uploads" with their files) and the generated site ("ai_website").
// No operation may remove, move away, rename or write over them as a whole; their contents
// stay the teacher's to manage. Every path that removes or replaces a folder asks here.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/paths.hpp"

namespace tv::workspace {

// True when `name` is one of the protected folder names.
bool is_protected_name(std::string_view name);

// True when the resolved path names a protected folder's place: a protected name directly
// inside a teacher folder (a folder directly inside the courseware root), whether or not
// anything is there yet.
bool is_protected_place(const Paths& paths, const std::filesystem::path& resolved);

// "禁止删除系统保护文件夹“{name}”，您只能删除其中的文件"
std::string protected_folder_message(std::string_view name);

// The refusal text when the resolved path is an existing folder at a protected place,
// else nullopt. The one check for delete, batch delete, move, rename and task deletion.
std::optional<std::string> protected_folder_refusal(const Paths& paths,
                                                    const std::filesystem::path& resolved);

}  // namespace tv::workspace
