#include "web2local/resources/reference_rules.hpp"

#include <cstdio>

#include "common/text.hpp"
#include "web2local/resources/url_ref.hpp"

namespace tv::web2local {

bool has_unsafe_placeholder(std::string_view ref) {
    return text::lower(ref).find("unsafe-url-removed") != std::string::npos;
}

bool is_inline_form(std::string_view ref, bool javascript_too) {
    // Eleven characters is the length of "javascript:", the longest prefix tested, so a long data:
    // address is not lower-cased whole.
    std::string lower = text::lower_ascii(ref.substr(0, 11));
    return lower.rfind("data:", 0) == 0 || lower.rfind("blob:", 0) == 0 ||
           lower.rfind("#", 0) == 0 || (javascript_too && lower.rfind("javascript:", 0) == 0);
}

std::string clean_url(std::string_view url) {
    if (has_unsafe_placeholder(url)) return "";
    auto q = url.find('?');
    if (q != std::string_view::npos) {
        std::string before = text::lower_ascii(url.substr(0, q));
        if (text::ends_with(before, ".html") || text::ends_with(before, ".htm"))
            return std::string(url.substr(0, q));
    }
    return std::string(url);
}

std::string resolve_resource_ref(std::string_view ref, std::string_view base) {
    if (ref.empty() || is_inline_form(ref) || has_unsafe_placeholder(ref)) return "";
    if (is_http_url(ref)) return std::string(ref);
    // Tested as written, before resolving: "data/a.png" gives an empty answer, while "/data/a.png"
    // is still resolved against base.
    if (ref.rfind("data/", 0) == 0) return "";
    return resolve_reference(base, ref);
}

std::string strip_ref(std::string_view ref) {
    std::string s = text::trim(ref);
    // The order matters for nested quotes: "'a'" becomes a, but '"a"' loses only its single
    // quotes.
    for (char q : {'"', '\''}) {
        std::size_t b = 0, e = s.size();
        while (b < e && s[b] == q) ++b;
        while (e > b && s[e - 1] == q) --e;
        s = s.substr(b, e - b);
    }
    return s;
}

std::string kb_text(std::size_t bytes) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(bytes) / 1024.0);
    return buf;
}

}  // namespace tv::web2local
