/*
 * Finds the addresses on other servers that a page or style sheet still loads, and writes a
 * conversion's outcome as log lines and JSON. outside_references goes through the loading tags
 * attribute by attribute, then runs the CSS search over the whole document, which takes in style
 * blocks and style attributes. The report only formats lists filled elsewhere; its offline_ready
 * depends on outside alone, so a refused or failed entry does not by itself make it false.
 */
#include "web2local/resources/offline_report.hpp"

#include <set>

#include "common/regex.hpp"
#include "common/text.hpp"

namespace tv::web2local {

namespace {

const Regex& loading_tag_re() {
    static const Regex re(
        R"re(<(script|link|img|source|video|audio|track|embed|iframe|object|input)\b[^>]*>)re",
        Regex::kCaseless);
    return re;
}
const Regex& attr_re() {
    // The lookbehind keeps data-src from counting as src. Groups 2, 3 and 4 hold a double-quoted,
    // a single-quoted or a bare value, and a match sets just one of them.
    static const Regex re(
        R"re((?<![\w-])(src|href|poster|data|srcset|rel)\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s"'>]+)))re",
        Regex::kCaseless);
    return re;
}
const Regex& css_outside_re() {
    static const Regex re(R"re((?:url\(\s*["']?|@import\s+["'])((?:https?:)?//[^"'\)\s;]+))re",
                          Regex::kCaseless);
    return re;
}

bool is_outside(std::string_view url) {
    std::string lower = text::lower_ascii(text::trim(url).substr(0, 8));
    return lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0 ||
           lower.rfind("//", 0) == 0;
}

// Links that make the browser load something; canonical, alternate, preconnect … do not.
bool link_loads(std::string_view rel) {
    std::string r = text::lower_ascii(rel);
    // A part of rel is enough, so "shortcut icon" and "apple-touch-icon" both match icon.
    for (const char* kind : {"stylesheet", "icon", "preload", "modulepreload", "manifest"})
        if (r.find(kind) != std::string::npos) return true;
    return false;
}

}  // namespace

std::vector<std::string> outside_css_references(std::string_view css) {
    std::vector<std::string> out;
    for (const auto& m : css_outside_re().find_all(css)) out.emplace_back(m.group(1));
    return out;
}

std::vector<std::string> outside_references(std::string_view html) {
    std::vector<std::string> out;
    std::set<std::string> seen;
    auto add = [&](std::string url) {
        url = text::trim(url);
        if (is_outside(url) && seen.insert(url).second) out.push_back(url);
    };
    for (const auto& tag : loading_tag_re().find_all(html)) {
        std::string name = text::lower_ascii(tag.group(1));
        std::string rel;
        std::vector<std::pair<std::string, std::string>> attrs;
        // Attributes are collected first and judged afterwards, because rel may stand after the
        // href it decides about.
        for (const auto& a : attr_re().find_all(tag.group(0))) {
            std::string key = text::lower_ascii(a.group(1));
            std::string value(a.groups[2] ? a.group(2) : a.groups[3] ? a.group(3) : a.group(4));
            if (key == "rel")
                rel = value;
            else
                attrs.emplace_back(key, value);
        }
        for (const auto& [key, value] : attrs) {
            if (key == "href" && (name != "link" || !link_loads(rel))) continue;
            if (key == "srcset") {
                for (const auto& c : text::split(value, ',')) {
                    std::string t = text::trim(c);
                    // Without white space find_first_of gives npos, and the whole candidate is the
                    // address.
                    add(t.substr(0, t.find_first_of(" \t\n")));
                }
            } else {
                add(value);
            }
        }
    }
    // These follow the addresses found in tags, wherever they stand in the document.
    // outside_css_references keeps repeats; add drops those already listed.
    for (auto& url : outside_css_references(html)) add(url);
    return out;
}

std::vector<std::string> OfflineReport::lines() const {
    std::vector<std::string> l;
    l.push_back("  [报告] 已本地化 " + std::to_string(localized.size()) + " 个资源");
    for (const auto& e : refused)
        l.push_back("  [报告] ⚠️ 已拒绝: " + e.address + " (" + e.reason + ")");
    for (const auto& e : failed)
        l.push_back("  [报告] ⚠️ 未能下载: " + e.address + " (" + e.reason + ")");
    if (!outside.empty()) {
        l.push_back("  [报告] ⚠️ 页面仍引用 " + std::to_string(outside.size()) +
                    " 个外部地址，断网时无法完整使用:");
        for (const auto& url : outside) l.push_back("    - " + url);
    }
    return l;
}

Json OfflineReport::to_json() const {
    Json j = Json::object();
    j["offline_ready"] = offline_ready();
    // Starting from an array gives an empty list, not a missing value, when nothing was localized.
    Json loc = Json::array();
    for (const auto& [url, local] : localized) loc.push_back({{"url", url}, {"local", local}});
    j["localized"] = loc;
    auto entries = [](const std::vector<Entry>& v) {
        Json a = Json::array();
        for (const auto& e : v) a.push_back({{"url", e.address}, {"reason", e.reason}});
        return a;
    };
    j["refused"] = entries(refused);
    j["failed"] = entries(failed);
    j["outside"] = outside;
    return j;
}

}  // namespace tv::web2local
