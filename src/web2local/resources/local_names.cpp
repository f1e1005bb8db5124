/*
 * Turns an address into a file name for its copy and keeps the names given out by one
 * LocalNameBook apart. base_local_name joins the host and the last path segment, falls back to a
 * guessed name when that segment has no dot, replaces unusual bytes and cuts the length. claim
 * then tries numbered variants until one is free and records it.
 */
#include "web2local/resources/local_names.hpp"

#include "common/text.hpp"
#include "web2local/resources/url_ref.hpp"

namespace tv::web2local {

namespace {

// Long names are cut (keeping the extension) so every file system takes them.
constexpr std::size_t kMaxNameBytes = 150;

bool safe_char(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
}

std::string guessed_file_name(std::string_view url) {
    std::string lower = text::lower_ascii(url);
    // The extension is looked for anywhere in the address, query included: "/get?f=a.css" gives
    // resource.css.
    auto has = [&](const char* s) { return lower.find(s) != std::string::npos; };
    if (has(".js")) return "resource.js";
    if (has(".css")) return "resource.css";
    for (const char* ext : {".png", ".jpg", ".jpeg", ".gif", ".webp", ".svg"})
        if (has(ext)) return "resource.png";
    return "resource.bin";
}

std::string with_suffix(const std::string& name, int n) {
    auto parts = text::split_ext(name);
    return parts.stem + "_" + std::to_string(n) + parts.ext;
}

}  // namespace

std::string safe_name_chars(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (unsigned char c : name) out += safe_char(c) ? static_cast<char>(c) : '_';
    return out;
}

// Host a.b:80 with path /x/app.js gives a_b_80_app.js.
std::string base_local_name(std::string_view url) {
    std::string host = url_host_port(url);
    for (char& c : host)
        if (c == '.' || c == ':') c = '_';
    std::string path = url_path(url);
    while (!path.empty() && path.back() == '/') path.pop_back();
    auto slash = path.rfind('/');
    std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
    if (file.empty() || file.find('.') == std::string::npos) file = guessed_file_name(url);
    std::string name = safe_name_chars(host.empty() ? file : host + "_" + file);
    // A name of dots alone, or one the system would hide, is made visible and plain.
    if (name.empty() || name[0] == '.') name = "_" + name;
    if (name.size() > kMaxNameBytes) {
        auto parts = text::split_ext(name);
        // An extension of 20 bytes or more is dropped, not shortened. With .js, a 200-byte name
        // keeps 147 bytes of stem, 150 in all.
        std::string ext = parts.ext.size() < 20 ? parts.ext : "";
        name = parts.stem.substr(0, kMaxNameBytes - ext.size()) + ext;
    }
    return name;
}

std::string LocalNameBook::claim(std::string_view url) {
    std::string name = base_local_name(url);
    std::string chosen = name;
    // Each try starts from the base name, so a third a.js becomes a_2.js, not a_1_2.js.
    for (int n = 1; taken_.count(chosen); ++n) chosen = with_suffix(name, n);
    taken_.insert(chosen);
    return chosen;
}

}  // namespace tv::web2local
