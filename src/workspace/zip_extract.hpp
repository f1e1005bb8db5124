#pragma once
// Unpacking a ZIP archive below a target folder so that every member lands inside it.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "workspace/file_manager.hpp"

namespace tv::workspace {

// A member name as safe segments: "\" and "/" both separate, a drive prefix and leading
// separators go, empty, "." and ".." segments are dropped. Empty when nothing is left.
std::vector<std::string> member_segments(std::string_view name);

// The member names as extract_archive decodes them; nullopt with *error when the archive
// cannot be read.
std::optional<std::vector<std::string>> member_names(const std::filesystem::path& archive,
                                                     std::string* error);

// Unpacks every member below target (an existing folder). Names are UTF-8 when a member says
// so (flag bit 11), else code page 437. Folders are made as needed; files replace files of
// the same name. Before anything is written the archive is refused whole when it holds a
// symbolic link or breaks the limits; while writing, a member that yields more than it
// declared also stops the work. Returns "" or the error text; members written before a
// failure stay.
std::string extract_archive(const std::filesystem::path& archive,
                            const std::filesystem::path& target, const ExtractLimits& limits);

}  // namespace tv::workspace
