/*
 * Edits INI text in two phases. The first walks the lines and notes where sections, keys and their
 * continuation lines stand; the assignments are then turned into edits filed under line numbers,
 * and one output pass applies them. No line moves before that pass, so the numbers stay valid
 * throughout. The walk has to agree with the INI reader on what is a key, a header or a
 * continuation, or an edit would hit the wrong line.
 */
#include "ai_services/ini_edit.hpp"

#include <map>
#include <set>

#include "common/ini_file.hpp"
#include "common/text.hpp"

namespace tv::ai_services {
namespace {

struct Line {
    std::string_view body;  // without its line break
    std::string_view eol;   // "\r\n", "\r", "\n" or "" for a last line without one
};

// Bodies and breaks joined again give the text exactly, which is what lets untouched lines survive
// unchanged. The views point into text, so it must outlive the result.
std::vector<Line> split_keeping_breaks(std::string_view text) {
    std::vector<Line> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\n' && text[i] != '\r') continue;
        // A "\r\n" pair is one break. In "a\r\nb" the break at 1 has length 2, so i moves to 2 and
        // the next line starts at 3; otherwise an empty line would appear between a and b.
        const std::size_t len =
            text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
        out.push_back({text.substr(start, i - start), text.substr(i, len)});
        i += len - 1;
        start = i + 1;
    }
    if (start < text.size()) out.push_back({text.substr(start), ""});
    return out;
}

struct KeyAt {
    std::size_t line;
    std::size_t last;  // its last continuation line (== line when none)
};

// With last_body starting at the header, a key added to an empty section lands directly below the
// header.
struct SectionAt {
    std::size_t header;
    std::size_t last_body;  // last key or continuation line, header when none
    std::map<std::string, KeyAt> keys;
};

}  // namespace

std::optional<std::string> ini_value_text(std::string_view value) {
    if (value.find_first_of("\r\n") != std::string_view::npos) return std::nullopt;
    if (text::trim(value).size() != value.size()) return std::nullopt;
    std::string out;
    // "50%" becomes "50%%". Text already in file form would be doubled again, so a value may pass
    // through here only once.
    for (char c : value) {
        out += c;
        if (c == '%') out += '%';
    }
    return out;
}

std::string set_ini_values(std::string_view text, const std::vector<IniAssignment>& values) {
    std::string_view bom;
    // The mark is set aside because a header on the first line is recognised by its leading "[";
    // it is put back at the start of the output.
    if (text.starts_with("\xEF\xBB\xBF")) {
        bom = text.substr(0, 3);
        text.remove_prefix(3);
    }
    const std::vector<Line> lines = split_keeping_breaks(text);
    // One "\r\n" anywhere decides the break for added lines; rewritten lines keep their own.
    const std::string eol = text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";

    // Where each section and key is, read as the INI reader reads the file.
    std::map<std::string, SectionAt, std::less<>> sections;
    // Both pointers refer to map elements, which stay in place when further sections or keys are
    // inserted.
    SectionAt* current = nullptr;
    KeyAt* key = nullptr;
    std::size_t key_indent = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string trimmed = text::trim(lines[i].body);
        if (trimmed.empty() || trimmed.front() == '#' || trimmed.front() == ';') continue;
        const std::size_t indent = ini_indent(lines[i].body);
        if (key && indent > key_indent) {
            key->last = current->last_body = i;
            continue;
        }
        // The last "]" closes the name: "[TEXT]" has it at 5, giving 4 characters from 1. "[]" has
        // it at 1 and is no header.
        const std::size_t close = trimmed.rfind(']');
        if (trimmed.front() == '[' && close != std::string::npos && close > 1) {
            current = &sections[trimmed.substr(1, close - 1)];
            *current = {i, i, {}};
            key = nullptr;
            continue;
        }
        const std::size_t delim = trimmed.find_first_of("=:");
        if (!current || delim == std::string::npos) continue;  // the reader refuses these
        key = &current->keys[text::lower(text::trim(trimmed.substr(0, delim)))];
        *key = {i, i};
        key_indent = indent;
        current->last_body = i;
    }

    std::map<std::size_t, std::string> replaced;            // line -> new body
    std::set<std::size_t> dropped;                          // continuation lines of a new value
    std::map<std::size_t, std::vector<std::string>> after;  // line -> new lines after it
    std::map<std::string, std::vector<std::string>> new_sections;
    std::vector<std::string> new_order;
    for (const IniAssignment& a : values) {
        const std::string assignment = a.key + " =" + (a.value.empty() ? "" : " " + a.value);
        auto s = sections.find(a.section);
        if (s == sections.end()) {
            // The map sorts by name, so new_order keeps the sections in the order they were first
            // asked for.
            if (!new_sections.count(a.section)) new_order.push_back(a.section);
            new_sections[a.section].push_back(assignment);
            continue;
        }
        auto k = s->second.keys.find(text::lower(a.key));
        if (k == s->second.keys.end()) {
            after[s->second.last_body].push_back(assignment);
            continue;
        }
        // The key as written, its delimiter and the white space before it stay.
        const std::string_view body = lines[k->second.line].body;
        // "  Model : old" set to "new" becomes "  Model : new"; everything after the first
        // delimiter is replaced.
        const std::size_t delim = body.find_first_of("=:");
        replaced[k->second.line] =
            std::string(body.substr(0, delim + 1)) + (a.value.empty() ? "" : " " + a.value);
        // The old value's continuation lines must go, or the reader would join them to the new
        // value. Comments between them stay.
        for (std::size_t i = k->second.line + 1; i <= k->second.last; ++i) {
            const std::string trimmed = text::trim(lines[i].body);
            if (trimmed.empty() || (trimmed.front() != '#' && trimmed.front() != ';'))
                dropped.insert(i);
        }
    }

    std::string out(bom);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (dropped.count(i)) continue;
        auto r = replaced.find(i);
        out += r != replaced.end() ? std::string_view(r->second) : lines[i].body;
        auto a = after.find(i);
        if (a == after.end()) {
            out += lines[i].eol;
            continue;
        }
        // A last line without a break gets one first, or the added key would run on from it.
        out += lines[i].eol.empty() ? std::string_view(eol) : lines[i].eol;
        for (const std::string& line : a->second) out += line + eol;
    }
    for (const std::string& name : new_order) {
        if (!out.empty() && !out.ends_with('\n') && !out.ends_with('\r')) out += eol;
        if (!lines.empty()) out += eol;
        out += "[" + name + "]" + eol;
        for (const std::string& line : new_sections[name]) out += line + eol;
    }
    return out;
}

}  // namespace tv::ai_services
