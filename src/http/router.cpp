/*
 * Turns URL patterns into lists of typed segments and finds the route that fits a request's method
 * and path. Registration files each route's index under its literal first segment or in a list of
 * open ones, so a lookup walks just two lists, merged back into registration order. Candidates are
 * compared segment by segment, and variable values stay views into the path until the winner is
 * known. A match points into the router's own route vector, so adding a route afterwards can leave
 * it dangling.
 */
#include "http/router.hpp"

#include <algorithm>
#include <stdexcept>

namespace tv::http {
namespace {

// The result has at least one element, even for "" or "/", which give one empty segment; match()
// relies on this when it calls front(). A trailing slash adds an empty segment: "/a/" gives "a"
// and "". The views point into the caller's buffer.
std::vector<std::string_view> split_path(std::string_view path) {
    std::vector<std::string_view> segs;
    if (!path.empty() && path.front() == '/') path.remove_prefix(1);
    std::size_t pos = 0;
    for (;;) {
        auto slash = path.find('/', pos);
        if (slash == std::string_view::npos) {
            segs.push_back(path.substr(pos));
            break;
        }
        segs.push_back(path.substr(pos, slash - pos));
        pos = slash + 1;
    }
    return segs;
}

// A variable's value as found in the path; turned into a string only for the route chosen.
struct Capture {
    const std::string* name;
    std::string_view value;
};

// segs must be split from this same path, because the Rest case does pointer arithmetic between
// the two.
bool match_route(const Route& r, std::string_view path, const std::vector<std::string_view>& segs,
                 std::vector<Capture>& captures) {
    captures.clear();
    std::size_t i = 0;
    for (const auto& s : r.segments) {
        if (s.kind == Route::Kind::Rest) {
            if (i >= segs.size() || segs[i].empty()) return false;
            // The rest of the path, from this segment on, exactly as it came.
            const char* begin = segs[i].data();
            const char* end = path.data() + path.size();
            captures.push_back({&s.text, std::string_view(begin, end - begin)});
            return true;
        }
        if (i >= segs.size()) return false;
        if (s.kind == Route::Kind::Literal) {
            if (segs[i] != s.text) return false;
        } else if (s.kind == Route::Kind::PrefixVar) {
            // "<=" demands at least one character after the prefix, so "teacher_" alone does not
            // match "teacher_<name>".
            if (segs[i].size() <= s.prefix.size() || !segs[i].starts_with(s.prefix)) return false;
            captures.push_back({&s.text, segs[i].substr(s.prefix.size())});
        } else {
            if (segs[i].empty()) return false;
            captures.push_back({&s.text, segs[i]});
        }
        ++i;
    }
    // Leftover path segments mean no match, so "/api/x/" does not reach "/api/x".
    return i == segs.size();
}

// Lower is more specific.
bool more_specific(const Route& a, const Route& b) {
    std::size_t n = std::min(a.segments.size(), b.segments.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (a.segments[i].kind != b.segments[i].kind)
            return a.segments[i].kind < b.segments[i].kind;
    }
    return false;
}

}  // namespace

bool Route::allows(std::string_view method) const {
    for (const auto& m : methods)
        if (m == method || (method == "HEAD" && m == "GET")) return true;
    return false;
}

void Router::add(std::vector<std::string> methods, std::string pattern, Handler handler,
                 RouteOptions options) {
    Route r{std::move(methods), pattern, std::move(handler), options, {}};
    for (auto seg : split_path(pattern)) {
        const auto open = seg.find('<');
        if (seg.size() >= 2 && open != std::string_view::npos && seg.back() == '>') {
            // For "teacher_<name>", open is 8 and the size 14, so inner is the 4 characters from
            // 9: "name".
            auto inner = seg.substr(open + 1, seg.size() - open - 2);
            if (open > 0)
                r.segments.push_back(
                    {Route::Kind::PrefixVar, std::string(inner), std::string(seg.substr(0, open))});
            else if (inner.starts_with("path:"))
                r.segments.push_back({Route::Kind::Rest, std::string(inner.substr(5)), {}});
            else
                r.segments.push_back({Route::Kind::Var, std::string(inner), {}});
        } else {
            r.segments.push_back({Route::Kind::Literal, std::string(seg), {}});
        }
    }
    const std::size_t index = routes_.size();
    if (!r.segments.empty() && r.segments.front().kind == Route::Kind::Literal)
        by_first_[r.segments.front().text].push_back(index);
    else
        open_first_.push_back(index);
    routes_.push_back(std::move(r));
}

RouteMatch Router::match(std::string_view method, std::string_view path) const {
    RouteMatch best;
    const auto segs = split_path(path);
    static const std::vector<std::size_t> kNone;
    const auto fixed = by_first_.find(std::string(segs.front()));
    const auto& a = fixed == by_first_.end() ? kNone : fixed->second;
    const auto& b = open_first_;
    std::vector<Capture> captures, best_captures;
    // Both lists in the order the routes were added, so ties keep going to the first one.
    for (std::size_t ia = 0, ib = 0; ia < a.size() || ib < b.size();) {
        // Takes the smaller index next: with a = {0, 3} and b = {1}, routes are tried as 0, 1, 3.
        const bool take_a = ib >= b.size() || (ia < a.size() && a[ia] < b[ib]);
        const Route& r = routes_[take_a ? a[ia++] : b[ib++]];
        if (!match_route(r, path, segs, captures)) continue;
        best.path_matched = true;
        for (const auto& m : r.methods)
            if (std::find(best.allowed.begin(), best.allowed.end(), m) == best.allowed.end())
                best.allowed.push_back(m);
        // Checked after the methods are collected, so a path that exists under other methods
        // yields path_matched and allowed with a null route.
        if (!r.allows(method)) continue;
        if (!best.route || more_specific(r, *best.route)) {
            best.route = &r;
            best_captures.swap(captures);
        }
    }
    // A name used twice in one pattern keeps its last value.
    for (const auto& c : best_captures) best.params.insert_or_assign(*c.name, std::string(c.value));
    return best;
}

}  // namespace tv::http
