#pragma once
// Writes a teacher's data object (assignments and submissions) to its folder below web/data.
#include <filesystem>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "common/paths.hpp"

namespace tv::data {

// web/data/teacher_<username>
std::filesystem::path get_teacher_data_dir(const Paths& paths, std::string_view username);
// web/data/teacher_<username>/<data_type>.json
std::filesystem::path get_teacher_data_file(const Paths& paths, std::string_view username,
                                            std::string_view data_type);

// Creates the folder when missing and writes each of `assignments` and `submissions` that
// the object holds into its own file, atomically. A file written before a failure stays.
bool save_teacher_data_to_disk(const Paths& paths, const std::string& username, const Json& data);

}  // namespace tv::data
