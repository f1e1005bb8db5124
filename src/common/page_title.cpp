/*
 * Cuts the text between the title tags out of an HTML page and makes it fit for display. The tags
 * are searched in a lowercased copy, but the text is taken from the original at the same offsets,
 * so lowercasing must not change the length. The raw text is checked as UTF-8 before entities are
 * decoded, and white space is collapsed after that, so spaces written as entities collapse too.
 */
#include "common/page_title.hpp"

#include <fstream>

#include "common/text.hpp"

namespace tv::page_title {
namespace {

constexpr std::size_t kHeadBytes = 16 * 1024;
constexpr std::size_t kMaxTitle = 100;

// The position just after the '>' of the first "<title ...>" tag, or npos.
std::size_t title_start(std::string_view lowered) {
    for (std::size_t at = lowered.find("<title"); at != std::string_view::npos;
         at = lowered.find("<title", at + 1)) {
        // 6 is the length of "<title". For "<title>" at 0, after is 6, the '>' itself, and the
        // result is 7. A longer name such as "<titlebar" fails the check below and the search goes
        // on.
        const std::size_t after = at + 6;
        if (after >= lowered.size()) return std::string_view::npos;
        const char c = lowered[after];
        if (c != '>' && c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '/') continue;
        const std::size_t close = lowered.find('>', after);
        return close == std::string_view::npos ? close : close + 1;
    }
    return std::string_view::npos;
}

std::optional<char32_t> named_entity(std::string_view name) {
    static constexpr std::pair<std::string_view, char32_t> kNames[] = {
        {"amp", U'&'},  {"lt", U'<'},     {"gt", U'>'},    {"quot", U'"'},  {"apos", U'\''},
        {"nbsp", U' '}, {"middot", U'·'}, {"mdash", U'—'}, {"ndash", U'–'}, {"hellip", U'…'},
    };
    for (const auto& [n, cp] : kNames)
        if (n == name) return cp;
    return std::nullopt;
}

std::optional<char32_t> numeric_entity(std::string_view digits) {
    const bool hex = !digits.empty() && (digits[0] == 'x' || digits[0] == 'X');
    if (hex) digits.remove_prefix(1);
    // Seven digits keep the sum within 32 bits: even "xFFFFFFF" needs only 28.
    if (digits.empty() || digits.size() > 7) return std::nullopt;
    char32_t cp = 0;
    for (char c : digits) {
        int v = -1;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (hex && c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        if (v < 0) return std::nullopt;
        cp = cp * (hex ? 16 : 10) + static_cast<char32_t>(v);
    }
    // Zero, surrogates and values past U+10FFFF become the replacement character, while malformed
    // digits return nullopt above and stay as written.
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return U'\uFFFD';
    return cp;
}

// Character references decoded; anything that is not one stays as written.
std::string decode_entities(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '&') {
            const std::size_t semi = s.find(';', i + 1);
            // Leaves at most nine characters between '&' and ';', enough for "#x10FFFF", so a
            // stray '&' is not paired with a distant semicolon.
            if (semi != std::string_view::npos && semi - i <= 10) {
                const std::string_view ref = s.substr(i + 1, semi - i - 1);
                const auto cp = !ref.empty() && ref[0] == '#' ? numeric_entity(ref.substr(1))
                                                              : named_entity(ref);
                if (cp) {
                    out += text::to_utf8(*cp);
                    // The loop's ++i then steps past the semicolon. Decoded output is not scanned
                    // again, so "&amp;lt;" becomes "&lt;" and not "<".
                    i = semi;
                    continue;
                }
            }
        }
        out += s[i];
    }
    return out;
}

std::string collapse_space(std::string_view utf8) {
    std::u32string out;
    bool space = false;
    for (char32_t cp : text::to_u32(utf8)) {
        if (text::is_space(cp) || cp < 0x20) {
            // The space is only noted here and written before the next kept character, so leading
            // and trailing runs vanish.
            space = !out.empty();
            continue;
        }
        if (space) out += U' ';
        space = false;
        out += cp;
    }
    return text::to_utf8(out);
}

}  // namespace

std::optional<std::string> from_html(std::string_view html) {
    const std::string lowered = text::lower_ascii(html);
    const std::size_t start = title_start(lowered);
    if (start == std::string::npos) return std::nullopt;
    const std::size_t end = lowered.find("</title", start);
    if (end == std::string::npos) return std::nullopt;
    const std::string_view raw = html.substr(start, end - start);
    // Only the title is checked, so a character cut in half at the end of from_file's buffer does
    // not matter.
    if (!text::is_valid_utf8(raw)) return std::nullopt;
    std::string title = collapse_space(decode_entities(raw));
    if (title.empty()) return std::nullopt;
    return text::left(title, kMaxTitle);
}

std::optional<std::string> from_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string head(kHeadBytes, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    // A shorter file fills only part of the buffer; the zero bytes after it are cut off before the
    // search.
    head.resize(static_cast<std::size_t>(in.gcount()));
    return from_html(head);
}

bool is_page_name(std::string_view name) {
    const std::string ext = text::lower_ascii(text::split_ext(name).ext);
    return ext == ".html" || ext == ".htm";
}

}  // namespace tv::page_title
