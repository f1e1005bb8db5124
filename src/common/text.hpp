#pragma once
// Text rules: characters are Unicode code points, trimming removes Unicode white space,
// lower-casing uses the simple per-character mapping, letters/digits follow ICU.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tv::text {

// UTF-8 <-> code points. Invalid sequences decode to U+FFFD.
std::u32string to_u32(std::string_view utf8);
std::string to_utf8(std::u32string_view cps);
std::string to_utf8(char32_t cp);

// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view s);

// Number of code points.
std::size_t length(std::string_view utf8);
// The first n code points (never cuts inside a character).
std::string left(std::string_view utf8, std::size_t n);
// Code points [start, start+count).
std::string substr(std::string_view utf8, std::size_t start, std::size_t count = std::string::npos);

bool is_space(char32_t cp);            // Unicode white space (incl. U+3000, U+00A0)
bool is_letter_or_digit(char32_t cp);  // any letter or numeric character (isalnum notion)
// Invisible format characters (general category Cf): bidirectional overrides and isolates,
// zero-width characters, the byte order mark, the soft hyphen.
bool is_format_char(char32_t cp);

// Removes Unicode white space at both ends.
std::string trim(std::string_view utf8);
// Simple per-character lower-case mapping.
std::string lower(std::string_view utf8);

bool starts_with(std::string_view s, std::string_view prefix);
bool ends_with(std::string_view s, std::string_view suffix);
// ASCII-only case-insensitive equality (header names, schemes).
bool iequals_ascii(std::string_view a, std::string_view b);
std::string lower_ascii(std::string_view s);

std::vector<std::string> split(std::string_view s, char sep);
std::string replace_all(std::string_view s, std::string_view from, std::string_view to);

// Whole number from text: surrounding white space and a sign allowed; anything else
// (empty, decimals, trailing junk, overflow) gives nullopt.
std::optional<long long> parse_int(std::string_view s);
// parse_int with a fallback.
long long parse_int_or(std::string_view s, long long fallback);

// Half-open slice [offset, offset+limit) over a sequence of size n, with negative
// positions counted from the end and then clamped. Returns {begin, end} indices.
struct SliceRange {
    std::size_t begin;
    std::size_t end;
};
SliceRange slice_range(std::size_t n, long long start, std::optional<long long> stop);

// Stem and extension split at the last dot of the last segment ('/' and '\' separate
// segments); leading dots of the segment do not count. ext includes the dot.
struct StemExt {
    std::string stem;
    std::string ext;
};
StemExt split_ext(std::string_view name);

}  // namespace tv::text
