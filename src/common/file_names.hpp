#pragma once
// Rules on file names shared by the serving and upload routes.
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tv::names {

// The text after the last "." in lower case (ASCII), or nullopt when there is no ".".
std::optional<std::string> extension_of(std::string_view name);
// True when the name holds a "." and its lower-case extension is one of `allowed`.
bool allowed_file(std::string_view filename, std::span<const std::string_view> allowed);

}  // namespace tv::names
