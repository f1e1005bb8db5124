/*
 * Parses INI text into raw values and expands their references only when a value is read.
 * IniFile::parse gathers the lines of each value per section and key, then joins them; any error
 * rejects the whole text. IniFile::get lays the section's keys over the defaults and hands the
 * merged map to expand, which calls itself for references inside referenced values.
 */
#include "common/ini_file.hpp"

#include <set>
#include <utility>

#include "common/text.hpp"

namespace tv {
namespace {

constexpr std::string_view kDefaultSection = "DEFAULT";
// References nested deeper than this are taken for a loop.
constexpr int kMaxDepth = 10;

// Lines split at "\r\n", "\r" or "\n", as a text-mode read sees them.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\n' && text[i] != '\r') continue;
        lines.push_back(text.substr(start, i - start));
        // Steps over the "\n" of a "\r\n" pair so that it ends one line, not two; otherwise line
        // numbers in errors would run ahead and blank lines would appear inside values.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

}  // namespace

std::size_t ini_indent(std::string_view line) {
    std::size_t n = 0;
    for (char32_t cp : text::to_u32(line)) {
        if (!text::is_space(cp)) return n;
        ++n;
    }
    return 0;
}

namespace {

std::string line_error(std::size_t number, std::string_view what, std::string_view line) {
    return "第 " + std::to_string(number) + " 行" + std::string(what) + ": " + std::string(line);
}

}  // namespace

std::optional<IniFile> IniFile::parse(std::string_view text, std::string* error) {
    const auto fail = [error](std::string why) -> std::optional<IniFile> {
        if (error) *error = std::move(why);
        return std::nullopt;
    };
    if (!text::is_valid_utf8(text)) return fail("文件不是有效的 UTF-8 文本");

    // Values are gathered line by line and joined at the end.
    using Parts = std::map<std::string, std::vector<std::string>>;
    Parts defaults;
    std::map<std::string, Parts, std::less<>> sections;
    std::vector<std::string> order;
    std::set<std::pair<std::string, std::string>> keys_seen;

    // Points at defaults or into sections. Later insertions do not disturb it, since std::map
    // keeps its elements in place.
    Parts* current = nullptr;
    std::string section_name;
    std::optional<std::string> option;
    std::size_t indent_level = 0;
    std::size_t number = 0;
    for (std::string_view line : split_lines(text)) {
        ++number;
        const std::string value = text::trim(line);
        const bool comment = text::starts_with(value, "#") || text::starts_with(value, ";");
        // A comment line leaves option and indent_level alone, so a value can go on after it.
        if (value.empty() || comment) {
            // A blank line inside a value is kept (trailing ones go at the join).
            if (!comment && current && option) (*current)[*option].push_back("");
            continue;
        }
        const std::size_t indent = ini_indent(line);
        // The comparison is with the key's line, not the line before: after a key at indent 0 and
        // a line at 4, a line at 2 still continues. This test comes before the header test, so a
        // deeper "[x]" inside a value is plain text.
        if (current && option && indent > indent_level) {
            (*current)[*option].push_back(value);
            continue;
        }
        indent_level = indent;
        if (value.front() == '[') {
            // The last ']' closes the name, so "[a]b]" names "a]b", and text after it is ignored.
            // "[]" gives close 1 and falls through to be read as a key line.
            const std::size_t close = value.rfind(']');
            if (close != std::string::npos && close > 1) {
                section_name = value.substr(1, close - 1);
                option.reset();
                // DEFAULT may be opened more than once, unlike other sections, and is not added to
                // order; keys_seen still refuses a key repeated across its parts.
                if (section_name == kDefaultSection) {
                    current = &defaults;
                } else if (sections.count(section_name)) {
                    return fail(line_error(number, "重复的节 [" + section_name + "]", line));
                } else {
                    current = &sections[section_name];
                    order.push_back(section_name);
                }
                continue;
            }
        }
        if (!current) return fail(line_error(number, "不在任何节之内", line));
        // The first of the two delimiters wins: "a=b:c" gives key "a" and value "b:c".
        const std::size_t delim = value.find_first_of("=:");
        std::string key =
            delim == std::string::npos ? std::string() : text::trim(value.substr(0, delim));
        if (key.empty()) return fail(line_error(number, "无法解析", line));
        key = text::lower(key);
        // The key is already lower-case here, so "Key" and "key" clash within a section; the same
        // key in DEFAULT and in a section does not.
        if (!keys_seen.insert({section_name, key}).second)
            return fail(line_error(number, "重复的键 " + key, line));
        (*current)[key] = {text::trim(value.substr(delim + 1))};
        option = key;
    }

    // Only the end is stripped: "k =" followed by an indented "a" holds the parts "" and "a" and
    // becomes "\na", with its leading line break kept.
    const auto join = [](const Parts& parts) {
        Values out;
        for (const auto& [key, lines] : parts) {
            std::string joined;
            for (std::size_t i = 0; i < lines.size(); ++i) {
                if (i) joined += '\n';
                joined += lines[i];
            }
            // Trailing white space (blank lines at the end of a value) goes.
            std::size_t end = joined.size();
            while (end > 0 &&
                   (joined[end - 1] == '\n' || joined[end - 1] == ' ' || joined[end - 1] == '\t'))
                --end;
            joined.resize(end);
            out[key] = std::move(joined);
        }
        return out;
    };
    IniFile ini;
    ini.defaults_ = join(defaults);
    for (const auto& [name, parts] : sections) ini.sections_[name] = join(parts);
    ini.order_ = std::move(order);
    return ini;
}

bool IniFile::has_section(std::string_view section) const {
    return sections_.find(section) != sections_.end();
}

const IniFile::Values* IniFile::find(std::string_view section) const {
    auto it = sections_.find(section);
    return it == sections_.end() ? nullptr : &it->second;
}

std::optional<std::string> IniFile::get(std::string_view section, std::string_view key,
                                        std::string* error) const {
    const Values* values = find(section);
    if (!values) return std::nullopt;
    // The section's own keys first, then DEFAULT's.
    Values merged = defaults_;
    // References are looked up in this merged map too, so a DEFAULT value "%(host)s/x" uses the
    // section's own host when there is one.
    for (const auto& [k, v] : *values) merged[k] = v;
    auto it = merged.find(text::lower(key));
    // A missing section or key leaves *error untouched; only a failed expansion sets it.
    if (it == merged.end()) return std::nullopt;
    std::string out;
    if (!expand(merged, it->second, 1, out, error)) return std::nullopt;
    return out;
}

bool IniFile::expand(const Values& section, std::string_view raw, int depth, std::string& out,
                     std::string* error) const {
    const auto fail = [error](std::string why) {
        if (error) *error = std::move(why);
        return false;
    };
    // Depth starts at 1 in get, so a key that refers to itself fails on the eleventh call instead
    // of recursing forever.
    if (depth > kMaxDepth) return fail("引用嵌套过深");
    while (!raw.empty()) {
        const std::size_t p = raw.find('%');
        if (p == std::string_view::npos) {
            out.append(raw);
            return true;
        }
        out.append(raw.substr(0, p));
        raw.remove_prefix(p);
        const char next = raw.size() > 1 ? raw[1] : '\0';
        if (next == '%') {
            out += '%';
            raw.remove_prefix(2);
            continue;
        }
        // For "%(dir)s/x", close is 5, the name is the 3 characters from index 2, and removing
        // close + 2 = 7 characters leaves "/x". An empty name, a missing ')' or a missing 's' is
        // an error, as is a lone "%".
        const std::size_t close = next == '(' ? raw.find(')', 2) : std::string_view::npos;
        if (close == std::string_view::npos || close == 2 || close + 1 >= raw.size() ||
            raw[close + 1] != 's')
            return fail("“%” 后须为 “%” 或 “(名称)s”: " + std::string(raw));
        const std::string name = text::lower(raw.substr(2, close - 2));
        raw.remove_prefix(close + 2);
        auto it = section.find(name);
        if (it == section.end()) return fail("引用的键不存在: " + name);
        if (it->second.find('%') == std::string::npos) {
            out += it->second;
        } else if (!expand(section, it->second, depth + 1, out, error)) {
            return false;
        }
    }
    return true;
}

}  // namespace tv
