#pragma once
// Rules on file names shared by the serving and upload routes.
#include <filesystem>
#include <span>
#include <optional>
#include <string>
#include <string_view>

namespace tv::names {

// The text after the last "." in lower case (ASCII), or nullopt when there is no ".".
std::optional<std::string> extension_of(std::string_view name);
// True when the name holds a "." and its lower-case extension is one of `allowed`.
bool allowed_file(std::string_view filename, std::span<const std::string_view> allowed);

// base/relative resolved (links followed) when it lies inside the resolved base; nullopt
// otherwise, and for a relative path holding NUL or being absolute.
std::optional<std::filesystem::path> confined_path(const std::filesystem::path& base,
                                                   std::string_view relative);

}  // namespace tv::names
