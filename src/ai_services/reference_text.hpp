#pragma once
// The reference files a teacher picks as models, turned into the text the prompt carries in
// place of "{{ref_content}}": one entry per file, joined with line breaks.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/paths.hpp"

namespace tv::ai_services {

inline constexpr std::size_t kMaxReferenceChars = 1000000;
inline constexpr const char* kNoReferences = "无参考文件";

// The listed files, each resolved inside the teacher's folder. cap: cut each text to
// kMaxReferenceChars characters.
std::string references_from_list(const Paths& paths, std::string_view teacher,
                                 const std::vector<std::string>& listed, bool cap);

// Every regular file directly in the folder, in listing order, each cut to
// kMaxReferenceChars characters; nullopt when the folder is not an existing folder inside the
// teacher's folder.
std::optional<std::string> references_from_folder(const Paths& paths, std::string_view teacher,
                                                  std::string_view folder);

}  // namespace tv::ai_services
