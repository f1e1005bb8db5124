/*
 * Judges names by their text alone: an extension check against an allowed list, and two levels of
 * name checks. is_safe_teacher_name builds on is_safe_name, which ends with is_control on each
 * code point and is_device_name on the whole name.
 */
#include "common/file_names.hpp"

#include "common/text.hpp"

namespace tv::names {

std::optional<std::string> extension_of(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return std::nullopt;
    // A trailing dot gives an empty extension, not nullopt: "a." yields "", while "a.tar.GZ"
    // yields "gz".
    return text::lower_ascii(name.substr(dot + 1));
}

bool allowed_file(std::string_view filename, std::span<const std::string_view> allowed) {
    auto ext = extension_of(filename);
    if (!ext) return false;
    // Entries of allowed must be lower case, since the comparison is exact and just the name was
    // lowered.
    for (auto a : allowed)
        if (*ext == a) return true;
    return false;
}

bool is_control(char32_t cp) {
    return cp < 0x20 || (cp >= 0x7f && cp <= 0x9f);
}

bool is_device_name(std::string_view name) {
    // Without a dot, find gives npos and substr keeps the whole name.
    std::string_view stem = name.substr(0, name.find('.'));
    while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
    const std::string lowered = text::lower_ascii(stem);
    if (lowered == "con" || lowered == "prn" || lowered == "aux" || lowered == "nul") return true;
    return lowered.size() == 4 && (lowered.starts_with("com") || lowered.starts_with("lpt")) &&
           lowered[3] >= '1' && lowered[3] <= '9';
}

bool is_safe_name(std::string_view name) {
    // Ruling out the empty name first is what permits the back() calls below.
    if (name.empty() || name == "." || name == ".." || name.size() > kMaxNameBytes) return false;
    if (!text::is_valid_utf8(name)) return false;
    if (name.find_first_of("/\\:") != std::string_view::npos) return false;
    if (name.back() == '.' || name.back() == ' ') return false;
    const std::u32string cps = text::to_u32(name);
    if (cps.size() > kMaxNameLength) return false;
    for (char32_t cp : cps)
        if (is_control(cp)) return false;
    return !is_device_name(name);
}

bool is_safe_teacher_name(std::string_view name) {
    if (!is_safe_name(name) || name.front() == '.') return false;
    if (text::lower(name) == "speech") return false;
    for (char32_t cp : text::to_u32(name))
        if (text::is_format_char(cp)) return false;
    return true;
}

}  // namespace tv::names
