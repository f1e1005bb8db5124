#pragma once
// Changing values in an INI text the way a person would with an editor: the lines of the keys
// that change are rewritten in place, missing keys go at the end of their section, missing
// sections at the end of the file; every other line (comments, blank lines, other sections
// and keys, the byte-order mark, the line endings) stays byte for byte.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tv::ai_services {

struct IniAssignment {
    std::string section;  // matched exactly, as the reader matches it; never DEFAULT
    std::string key;      // matched without regard to case
    std::string value;    // already in file form (see ini_value_text)
};

// The text with every assignment applied. text must be one the INI reader accepts.
std::string set_ini_values(std::string_view text, const std::vector<IniAssignment>& values);

// How value must be written for the reader to give it back: "%" doubled. nullopt when it
// cannot be given back at all (a line break, or white space at either end).
std::optional<std::string> ini_value_text(std::string_view value);

}  // namespace tv::ai_services
