#pragma once
// JSON rules shared by every subsystem: insertion-ordered objects, 2-space output with
// non-ASCII kept as is, invalid UTF-8 replaced, and the truthiness of values.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tv {

using Json = nlohmann::ordered_json;

namespace json {

// Parses text; a duplicate key keeps its first position with its last value.
// Throws nlohmann::json::parse_error on bad input.
Json parse(std::string_view text);

// Parses text; returns nullopt (and the parser's message in *error) on bad input.
std::optional<Json> try_parse(std::string_view text, std::string* error = nullptr);

// indent < 0 gives the compact form. Non-ASCII stays unescaped; invalid UTF-8 is replaced.
std::string dump(const Json& value, int indent = 2);

// Truthiness: absent, null, false, 0, 0.0, "", [], {} are false; everything else is true.
bool truthy(const Json& value);
bool truthy(const Json* value);
// Truthiness of obj[key] where obj may be a non-object (then false).
bool truthy_at(const Json& obj, std::string_view key);

// obj[key] as a string when it is one, else the fallback (absent key or other type).
std::string string_or(const Json& obj, std::string_view key, std::string_view fallback = "");

// Reads and parses a UTF-8 JSON file. nullopt on a missing, unreadable or unparsable
// file; *error receives the reason.
std::optional<Json> read_file(const std::filesystem::path& path, std::string* error = nullptr);

// Writes value (2-space indent) to a temporary file in the same folder whose name does not
// end in ".json", fsyncs it and renames it over path. False with *error on failure; the
// previous file then stays as it was.
bool write_file_atomic(const std::filesystem::path& path, const Json& value,
                       std::string* error = nullptr);

}  // namespace json
}  // namespace tv
