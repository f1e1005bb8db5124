#pragma once
// The INI dialect of config.ini (the model, speech and page copier settings): sections
// matched exactly as written, keys without regard to case, a DEFAULT section whose keys every
// other section inherits, values continued on more deeply indented lines, full-line comments
// with "#" or ";", and "%(name)s" references with "%%" for a percent sign, expanded when a
// value is read.
// A repeated section, a repeated key within a section, a line outside any section and a
// line that is neither a header nor "key = value" (or "key: value") make the file invalid.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tv {

// Code points of white space before the first other character (0 for a blank line); a line
// indented more deeply than its key's line continues that key's value.
std::size_t ini_indent(std::string_view line);

class IniFile {
  public:
    // Parses UTF-8 text; nullopt with the reason in *error when the text is not valid.
    static std::optional<IniFile> parse(std::string_view text, std::string* error = nullptr);

    // The sections in file order, DEFAULT not counted.
    const std::vector<std::string>& sections() const { return order_; }
    bool has_section(std::string_view section) const;

    // The expanded value of key in section (DEFAULT filling in), or nullopt when the section
    // or key is missing or the value cannot be expanded (*error then says why).
    std::optional<std::string> get(std::string_view section, std::string_view key,
                                   std::string* error = nullptr) const;

  private:
    using Values = std::map<std::string, std::string>;  // lower-case key -> raw value
    const Values* find(std::string_view section) const;
    bool expand(const Values& section, std::string_view raw, int depth, std::string& out,
                std::string* error) const;

    Values defaults_;
    std::map<std::string, Values, std::less<>> sections_;
    std::vector<std::string> order_;
};

}  // namespace tv
