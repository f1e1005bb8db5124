#pragma once
// Bounds on JSON built from outside input: nesting depth (deeper values would make copying,
// writing and freeing them recurse without bound) and the size of a value once written.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"

namespace tv::json {

// Deepest nesting of arrays and objects json::parse accepts; deeper text is bad input.
inline constexpr std::size_t kMaxDepth = 128;
// The message for a body refused for its nesting.
inline constexpr std::string_view kTooDeepMessage = "JSON 数据嵌套层数过多（最多 128 层）";

// True when text (valid JSON or not) opens more than max_depth arrays and objects at once.
// Scans without recursion; strings are skipped.
bool nested_deeper_than(std::string_view text, std::size_t max_depth = kMaxDepth);

// As dump, or nullopt as soon as the output would pass max_bytes (so an oversized value is
// never built whole in memory).
std::optional<std::string> dump_within(const Json& value, std::size_t max_bytes, int indent = 2);

}  // namespace tv::json
