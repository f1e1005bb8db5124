#pragma once
// Copying and moving a file or folder into a destination folder under a free name.
#include <filesystem>
#include <string_view>

#include "workspace/unique_name.hpp"

namespace tv::workspace {

// Copies a file (content and times) or a folder with everything below it into dest_dir under
// `name`, or the first free numbered form of it. The copy is built under a temporary name
// and then claimed, so nobody sees a half-made copy. A folder's tree is listed before the
// copy starts, so copying a folder into itself ends; links inside a copied folder are left
// out (they are never read through).
Placed copy_into(const std::filesystem::path& source, const std::filesystem::path& dest_dir,
                 std::string_view name);

// Moves by renaming where possible, else by copying and removing the source.
Placed move_into(const std::filesystem::path& source, const std::filesystem::path& dest_dir,
                 std::string_view name);

}  // namespace tv::workspace
