/*
 * Points a document's references at downloaded copies, working by regular expression rather than
 * by parsing. The script, style sheet and image passes collect addresses from their matches,
 * resolve them against the page's original address, download them through the session, then match
 * again and put prefix_ plus the local name wherever a copy came back; other references keep their
 * address. Style text left in the page goes through the CSS localizer instead. The passes share
 * tried_, cleared at the start of each document, and each reads the markup the previous one left.
 */
#include "web2local/resources/html_localizer.hpp"

#include <functional>
#include <set>

#include "common/regex.hpp"
#include "common/text.hpp"
#include "web2local/resources/reference_rules.hpp"
#include "web2local/resources/url_ref.hpp"

namespace tv::web2local {

namespace {

// Groups 1 and 3 hold the attributes before and after src, so the rewrite can put them back. Only
// white space may stand between the tags; a script with code inside does not match.
const Regex& script_re() {
    static const Regex re(R"re(<script\s+([^>]*?)src="([^"]+)"([^>]*)>\s*</script>)re",
                          Regex::kCaseless | Regex::kDotAll);
    return re;
}
const Regex& self_closing_script_re() {
    static const Regex re(R"re(<script\s+([^>]*?)src="([^"]+)"([^>]*)\s*/>)re", Regex::kCaseless);
    return re;
}
const Regex& link_re() {
    static const Regex re(R"re(<link\s+([^>]*?)href="([^"]+)"([^>]*?)>)re", Regex::kCaseless);
    return re;
}

// Patterns of the image pass: prefix, address, suffix. The first four take absolute
// addresses only; the media pattern takes any src of a picture or media element, and the
// srcset pattern whole candidate lists.
const std::vector<Regex>& image_res() {
    static const std::vector<Regex> res = [] {
        std::vector<Regex> v;
        v.emplace_back(R"re((<img\s[^>]*?src=")((?:https?://)[^"]+)("[^>]*?>))re",
                       Regex::kCaseless);
        v.emplace_back(R"re((<img\s[^>]*?src=')((?:https?://)[^']+)('[^>]*?>))re",
                       Regex::kCaseless);
        v.emplace_back(R"re((<video\s[^>]*?poster=")((?:https?://)[^"]+)("[^>]*?>))re",
                       Regex::kCaseless);
        v.emplace_back(R"re((<link\s[^>]*?href=")((?:https?://)[^"]+)("[^>]*?>))re",
                       Regex::kCaseless);
        // The lookbehind keeps data-src from counting as src. This pattern runs last and accepts
        // relative addresses, so it meets again the pictures rewritten by the earlier ones;
        // is_local_already makes it pass over them.
        v.emplace_back(
            R"re((<(?:img|source|video|audio|track|embed)\s[^>]*?(?<![\w-])src=["'])([^"'\s>]+)(["'][^>]*>))re",
            Regex::kCaseless);
        return v;
    }();
    return res;
}
const Regex& srcset_re() {
    static const Regex re(
        R"re((<(?:img|source)\s[^>]*?(?<![\w-])srcset=)(["'])([^"']*)(\2[^>]*>))re",
        Regex::kCaseless);
    return re;
}
const Regex& style_block_re() {
    static const Regex re(R"re((<style[^>]*>)(.*?)(</style>))re",
                          Regex::kCaseless | Regex::kDotAll);
    return re;
}
// Only values holding url( match. Group 2 is set for a double-quoted value and group 3 for a
// single-quoted one, which tells style_text_pass the outer quote.
const Regex& style_attr_re() {
    static const Regex re(R"re(((?<![\w-])style=)(?:"([^"]*url\([^"]*)"|'([^']*url\([^']*)'))re",
                          Regex::kCaseless);
    return re;
}

bool starts_inline(std::string_view ref) {
    return is_inline_form(ref, false);
}

// An address as an attribute holds it: "&amp;" is the "&" the browser would request.
std::string attribute_address(std::string_view ref, const std::string& base) {
    return resolve_resource_ref(text::replace_all(ref, "&amp;", "&"), base);
}

}  // namespace

std::vector<std::string> srcset_addresses(std::string_view srcset) {
    std::vector<std::string> out;
    for (const auto& candidate : text::split(srcset, ',')) {
        std::string c = text::trim(candidate);
        auto space = c.find_first_of(" \t\n\r\f");
        std::string url = space == std::string::npos ? c : c.substr(0, space);
        if (!url.empty()) out.push_back(url);
    }
    return out;
}

bool HtmlLocalizer::is_local_already(const std::string& ref) const {
    if (ref.rfind("data/", 0) == 0 || ref.rfind(prefix_, 0) == 0 || session_.is_own_file(ref))
        return true;
    // An address with a host that got this far is not local, whatever its path. Only relative
    // references go on to be compared with the names of the copies.
    if (is_http_url(ref) || ref.rfind("//", 0) == 0) return false;
    std::string rel = normalize_relative(split_url(ref).path);
    for (const auto& [url, local] : session_.downloaded())
        if (local == rel) return true;
    return false;
}

std::map<std::string, std::string> HtmlLocalizer::download_untried(
    const std::vector<std::string>& urls) {
    std::vector<std::string> wanted;
    // An address goes through when it is new to this document or when the session already holds a
    // copy. The second case lets a later tag with the same address be rewritten too, while an
    // address that failed is left out.
    for (const auto& url : urls)
        if (!tried_.count(url) || session_.known(clean_url(url))) wanted.push_back(url);
    tried_.insert(wanted.begin(), wanted.end());
    return session_.download_to_data(wanted);
}

bool HtmlLocalizer::script_pass(std::string& html) {
    bool changed = false;
    for (const Regex* re : {&script_re(), &self_closing_script_re()}) {
        // Used for collecting and again for rewriting, so the key looked up in copies is the same
        // string that was requested. An empty result marks a tag to leave alone.
        auto address = [&](const Regex::Match& m) -> std::string {
            std::string src(m.group(2));
            if (starts_inline(src) || session_.is_protected(m.group(0))) return "";
            return attribute_address(src, session_.original_url());
        };
        std::vector<std::string> wanted;
        for (const auto& m : re->find_all(html))
            if (auto url = address(m); !url.empty()) wanted.push_back(url);
        if (wanted.empty()) continue;
        auto copies = download_untried(wanted);
        html = re->replace(html, [&](const Regex::Match& m) -> std::string {
            auto it = copies.find(address(m));
            if (it == copies.end()) return std::string(m.group(0));
            changed = true;
            // Both forms come out as an opening and a closing tag, because HTML ignores the slash
            // on a script and would take the text after it as code. With prefix data/ and a copy
            // named h_a.js, src="x/a.js" becomes src="data/h_a.js" and a defer after it is kept.
            return "<script " + std::string(m.group(1)) + "src=\"" + prefix_ + it->second + "\"" +
                   std::string(m.group(3)) + "></script>";
        });
    }
    if (changed) session_.log("  [本地化] 外部 JS 引用已替换为本地路径");
    return changed;
}

bool HtmlLocalizer::stylesheet_pass(std::string& html) {
    auto address = [&](const Regex::Match& m) -> std::string {
        std::string href(m.group(2));
        if (starts_inline(href) || session_.is_protected(m.group(0))) return "";
        // Link tags serve other uses as well, so one counts as a sheet when "stylesheet" occurs
        // anywhere in it or its address ends in .css. An icon with an absolute address normally
        // passes neither test and is left to the image pass.
        bool sheet = text::lower(m.group(0)).find("stylesheet") != std::string::npos ||
                     text::ends_with(text::lower(href), ".css");
        return sheet ? attribute_address(href, session_.original_url()) : "";
    };
    std::vector<std::string> wanted;
    for (const auto& m : link_re().find_all(html))
        if (auto url = address(m); !url.empty()) wanted.push_back(url);
    if (wanted.empty()) return false;
    auto copies = download_untried(wanted);
    // The sheet's own address goes along because relative references in CSS resolve against the
    // sheet, not against the page.
    for (const auto& url : wanted)
        if (auto it = copies.find(url); it != copies.end()) css_.localize_sheet(it->second, url, 0);
    bool changed = false;
    html = link_re().replace(html, [&](const Regex::Match& m) -> std::string {
        auto it = copies.find(address(m));
        if (it == copies.end()) return std::string(m.group(0));
        changed = true;
        return "<link " + std::string(m.group(1)) + "href=\"" + prefix_ + it->second + "\"" +
               std::string(m.group(3)) + ">";
    });
    if (changed) session_.log("  [本地化] 外部 CSS 引用已替换为本地路径");
    return changed;
}

bool HtmlLocalizer::image_pass(std::string& html) {
    bool changed = false;
    // Empty for whatever must not be fetched: inline data, a path that is already local, or an
    // address that does not resolve to HTTP.
    auto address_of = [&](const std::string& ref) -> std::string {
        if (ref.empty() || starts_inline(ref) || is_local_already(ref)) return "";
        std::string url = attribute_address(ref, session_.original_url());
        return is_http_url(url) ? url : "";
    };
    auto download = [&](const std::vector<std::string>& refs) {
        std::vector<std::string> wanted;
        for (const auto& ref : refs)
            if (auto url = address_of(ref); !url.empty()) wanted.push_back(url);
        return download_untried(wanted);
    };
    auto local_for = [&](const std::map<std::string, std::string>& copies,
                         const std::string& ref) -> std::string {
        std::string url = address_of(ref);
        if (url.empty()) return "";
        if (auto it = copies.find(url); it != copies.end()) return it->second;
        return session_.known(clean_url(url)).value_or("");
    };

    for (const Regex& re : image_res()) {
        std::vector<std::string> refs;
        for (const auto& m : re.find_all(html)) refs.emplace_back(m.group(2));
        if (refs.empty()) continue;
        auto copies = download(refs);
        html = re.replace(html, [&](const Regex::Match& m) -> std::string {
            std::string local = local_for(copies, std::string(m.group(2)));
            if (local.empty()) return std::string(m.group(0));
            changed = true;
            return std::string(m.group(1)) + prefix_ + local + std::string(m.group(3));
        });
    }

    std::vector<std::string> refs;
    for (const auto& m : srcset_re().find_all(html))
        for (auto& url : srcset_addresses(m.group(3))) refs.push_back(url);
    if (!refs.empty()) {
        auto copies = download(refs);
        html = srcset_re().replace(html, [&](const Regex::Match& m) -> std::string {
            std::string list;
            for (const auto& candidate : text::split(m.group(3), ',')) {
                std::string c = text::trim(candidate);
                auto space = c.find_first_of(" \t\n\r\f");
                std::string url = space == std::string::npos ? c : c.substr(0, space);
                // The descriptor stays with its leading space. If only a.png has a copy, h_a.png,
                // then "a.png 1x,b.png 2x" becomes "data/h_a.png 1x, b.png 2x".
                std::string rest = space == std::string::npos ? "" : c.substr(space);
                std::string local = local_for(copies, url);
                if (!local.empty()) {
                    url = prefix_ + local;
                    changed = true;
                }
                // Separators come out as a comma and a space even in a list without copies; that
                // alone does not set changed.
                if (!list.empty()) list += ", ";
                list += url + rest;
            }
            return std::string(m.group(1)) + std::string(m.group(2)) + list +
                   std::string(m.group(4));
        });
    }
    if (changed) session_.log("  [本地化] 外部图片已替换为本地路径");
    return changed;
}

bool HtmlLocalizer::style_text_pass(std::string& html) {
    bool changed = false;
    html = style_block_re().replace(html, [&](const Regex::Match& m) -> std::string {
        std::string css = css_.localize_page_css(m.group(2), '"', prefix_);
        if (css != m.group(2)) changed = true;
        return std::string(m.group(1)) + css + std::string(m.group(3));
    });
    html = style_attr_re().replace(html, [&](const Regex::Match& m) -> std::string {
        char outer = m.groups[2] ? '"' : '\'';
        std::string_view raw = m.groups[2] ? m.group(2) : m.group(3);
        // Quotes inside the attribute are written as entities; the rewrite uses the other
        // quote so the attribute stays whole.
        std::string inner(1, outer == '"' ? '\'' : '"');
        // In a double-quoted attribute both entities become a single quote, so the CSS code meets
        // real quotes, as in url('a.png').
        std::string value =
            text::replace_all(text::replace_all(raw, "&quot;", inner), "&#39;", inner);
        std::string css = css_.localize_page_css(value, inner[0], prefix_);
        // The comparison is with the decoded value, so when no reference changed, the original
        // text goes back with its entities intact.
        if (css == value) return std::string(m.group(0));
        changed = true;
        return std::string(m.group(1)) + outer + css + outer;
    });
    if (changed) session_.log("  [本地化] 页面内样式中的引用已替换为本地路径");
    return changed;
}

void HtmlLocalizer::localize_frame(std::string& html) {
    // An address that failed in an earlier document may be asked for again in this one.
    tried_.clear();
    script_pass(html);
    stylesheet_pass(html);
    image_pass(html);
    style_text_pass(html);
}

void HtmlLocalizer::localize(std::string& html) {
    tried_.clear();
    std::string line(40, '=');
    session_.log("\n  " + line);
    session_.log("  开始下载外部资源...");
    session_.log("  " + line);
    script_pass(html);
    // Sheets must go before pictures: the image patterns also take link tags with an absolute
    // href, and would save a sheet without localize_sheet handling what it refers to.
    stylesheet_pass(html);
    image_pass(html);
    style_text_pass(html);
    session_.log("  [本地化] 完成，共下载 " + std::to_string(session_.downloaded().size()) +
                 " 个文件 → data/");
}

}  // namespace tv::web2local
