/*
 * Splits web addresses into parts and resolves references against a base address.
 * resolve_reference splits both texts, takes each part from the reference or the base, removes dot
 * segments from the path where the reference brings one, and has UrlParts::to_string join the
 * result. The code splits by separators alone and does not check that a host, port or path is well
 * formed.
 */
#include "web2local/resources/url_ref.hpp"

#include "common/text.hpp"

namespace tv::web2local {

namespace {

// Digits, "+", "-" and "." count only after the first character, so "1a:b" has no scheme and stays
// a path.
bool is_scheme_char(char c, bool first) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    if (first) return false;
    return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// Moves the path segment by segment from input to out. For "/a/b/../c", out grows to "/a/b", the
// "/../" cuts it back to "/a", and "/c" is added to give "/a/c".
std::string remove_dot_segments(std::string_view in) {
    std::string input(in);
    std::string out;
    while (!input.empty()) {
        if (input.rfind("../", 0) == 0) {
            input.erase(0, 3);
        } else if (input.rfind("./", 0) == 0) {
            input.erase(0, 2);
        } else if (input.rfind("/./", 0) == 0) {
            input.erase(0, 2);
        } else if (input == "/.") {
            input = "/";
        } else if (input.rfind("/../", 0) == 0 || input == "/..") {
            // A closing "/.." leaves "/" behind, so "/a/b/.." ends as "/a/". Above the root out is
            // already empty and nothing is cut: "/../x" gives "/x".
            input = input.size() == 3 ? std::string("/") : input.substr(3);
            auto cut = out.rfind('/');
            out.erase(cut == std::string::npos ? 0 : cut);
        } else if (input == "." || input == "..") {
            input.clear();
        } else {
            // The search starts behind a leading slash; otherwise it would find that slash, move
            // nothing and loop forever.
            std::size_t start = input[0] == '/' ? 1 : 0;
            std::size_t next = input.find('/', start);
            if (next == std::string::npos) next = input.size();
            out.append(input, 0, next);
            input.erase(0, next);
        }
    }
    return out;
}

std::string merge_paths(const UrlParts& base, const std::string& ref_path) {
    if (base.has_authority && base.path.empty()) return "/" + ref_path;
    auto cut = base.path.rfind('/');
    if (cut == std::string::npos) return ref_path;
    return base.path.substr(0, cut + 1) + ref_path;
}

}  // namespace

std::string UrlParts::to_string() const {
    std::string s;
    if (!scheme.empty()) s += scheme + ":";
    if (has_authority) s += "//" + authority;
    s += path;
    // The flag decides, not the text, so an address ending in a bare "?" or "#" keeps it.
    if (has_query) s += "?" + query;
    if (has_fragment) s += "#" + fragment;
    return s;
}

UrlParts split_url(std::string_view url) {
    UrlParts p;
    std::string_view rest = url;
    auto colon = rest.find(':');
    if (colon != std::string_view::npos && colon > 0) {
        bool ok = true;
        // A character that no scheme may hold rules the colon out: in "a/b:c" the slash does, and
        // the whole text stays a path.
        for (std::size_t i = 0; i < colon && ok; ++i) ok = is_scheme_char(rest[i], i == 0);
        if (ok) {
            p.scheme = text::lower_ascii(rest.substr(0, colon));
            rest.remove_prefix(colon + 1);
        }
    }
    // The fragment is cut off first because a "?" behind "#" belongs to it. The query goes before
    // the authority is read, so a slash inside "//h?u=/y" is not taken for the start of the path.
    auto hash = rest.find('#');
    if (hash != std::string_view::npos) {
        p.has_fragment = true;
        p.fragment = std::string(rest.substr(hash + 1));
        rest = rest.substr(0, hash);
    }
    auto q = rest.find('?');
    if (q != std::string_view::npos) {
        p.has_query = true;
        p.query = std::string(rest.substr(q + 1));
        rest = rest.substr(0, q);
    }
    if (rest.rfind("//", 0) == 0) {
        p.has_authority = true;
        rest.remove_prefix(2);
        auto slash = rest.find('/');
        p.authority = std::string(rest.substr(0, slash));
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
    }
    p.path = std::string(rest);
    return p;
}

std::string resolve_reference(std::string_view base_text, std::string_view ref_text) {
    UrlParts base = split_url(base_text);
    UrlParts ref = split_url(ref_text);
    UrlParts t;
    if (!ref.scheme.empty()) {
        t = ref;
        t.path = remove_dot_segments(ref.path);
    } else {
        if (ref.has_authority) {
            t.has_authority = true;
            t.authority = ref.authority;
            t.path = remove_dot_segments(ref.path);
            t.has_query = ref.has_query;
            t.query = ref.query;
        } else {
            if (ref.path.empty()) {
                t.path = base.path;
                t.has_query = ref.has_query || base.has_query;
                t.query = ref.has_query ? ref.query : base.query;
            } else {
                t.path = ref.path[0] == '/' ? remove_dot_segments(ref.path)
                                            : remove_dot_segments(merge_paths(base, ref.path));
                t.has_query = ref.has_query;
                t.query = ref.query;
            }
            t.has_authority = base.has_authority;
            t.authority = base.authority;
        }
        t.scheme = base.scheme;
    }
    t.has_fragment = ref.has_fragment;
    t.fragment = ref.fragment;
    return t.to_string();
}

std::string url_netloc(std::string_view url) {
    return split_url(url).authority;
}

std::string url_host_port(std::string_view url) {
    std::string a = split_url(url).authority;
    // The last "@" ends the user part, so "u:p@h:80" gives "h:80".
    auto at = a.rfind('@');
    return at == std::string::npos ? a : a.substr(at + 1);
}

std::string url_path(std::string_view url) {
    return split_url(url).path;
}

bool is_http_url(std::string_view url) {
    auto lower = text::lower_ascii(url.substr(0, 8));
    return lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0;
}

}  // namespace tv::web2local
