#pragma once
// Names of generated files and the teacher-folder guard of the generation endpoints.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/paths.hpp"

namespace tv::ai_services {

// The last path segment with everything but letters, digits (any script), "_", "." and "-"
// replaced by "_" and leading dots removed; fallback when nothing is left.
std::string safe_filename(std::string_view name, std::string_view fallback = "unnamed");

// The wished name with the model suffix before the extension and ".html" unless it already
// ends so (in any case): quiz -> quiz_flash.html, quiz.HTML -> quiz_flash.HTML.
std::string page_file_name(std::string_view wished, std::string_view suffix);

// The first run of CJK ideographs (U+4E00..U+9FA5), ASCII letters and digits in the request,
// at most 20 characters; "新页面" when there is none.
std::string page_base_from_prompt(std::string_view prompt);

// base_suffix_YYYYMMDD_HHMMSS.html in local time.
std::string stamped_page_name(std::string_view base, std::string_view suffix,
                              std::chrono::system_clock::time_point when);

// The resolved path of subpath inside 我的课件/<teacher>, or nullopt when the teacher is not a
// plain folder name or the path leads outside that folder.
std::optional<std::filesystem::path> safe_join_teacher_path(const Paths& paths,
                                                            std::string_view teacher,
                                                            std::string_view subpath);

}  // namespace tv::ai_services
