#pragma once
// The title a courseware page gives itself (its <title>), to show people a name instead of
// "index.html". Only the head of the file is read: a title lies near the top.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tv::page_title {

// The <title> text of an HTML document: entities decoded, white space collapsed, at most
// 100 code points; nothing when there is no title, it is empty or not valid UTF-8.
std::optional<std::string> from_html(std::string_view html);

// from_html over the first 16 KiB of the file; nothing when it cannot be read.
std::optional<std::string> from_file(const std::filesystem::path& file);

// Whether a file name is a page whose title is worth reading (.html, .htm).
bool is_page_name(std::string_view name);

}  // namespace tv::page_title
