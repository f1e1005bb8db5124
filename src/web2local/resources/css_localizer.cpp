#include "web2local/resources/css_localizer.hpp"

#include <map>

#include "common/regex.hpp"
#include "common/text.hpp"
#include "web2local/resources/reference_rules.hpp"
#include "web2local/resources/url_ref.hpp"

namespace tv::web2local {

namespace {

// An @import rule (group 1) or a url() reference (group 2). Imports are matched first at
// their position, so "@import url(x);" is one import, not a url().
constexpr const char* kImport =
    R"re((?i:@import\s+(?:url\()?["']?([^"'\(\)\s;]+)["']?(?:\))?\s*;))re";
constexpr const char* kUrl = R"re(url\(["']?([^"'\)]+)["']?\))re";

const Regex& css_pattern(bool caseless_url) {
    static const Regex sensitive(std::string(kImport) + "|" + kUrl);
    static const Regex caseless(std::string(kImport) + "|" + kUrl, Regex::kCaseless);
    return caseless_url ? caseless : sensitive;
}

// The address a reference names, or empty when it stays as written.
std::string address_of(std::string_view raw, bool is_import, const std::string& base) {
    std::string ref = text::trim(raw);
    if (ref.empty() || is_inline_form(ref, !is_import)) return "";
    std::string url = resolve_resource_ref(ref, base);
    return is_http_url(url) ? url : "";
}

}  // namespace

std::string CssLocalizer::rewrite(std::string_view css, const std::string& base,
                                  const std::string& prefix, bool caseless_url, char quote,
                                  std::size_t depth, bool* changed) {
    const Regex& re = css_pattern(caseless_url);
    auto matches = re.find_all(css);
    const std::size_t cap = session_.budget().limits().css_import_depth;
    const bool too_deep = depth + 1 > cap;
    std::vector<std::string> wanted;
    std::vector<std::string> imports;
    for (const auto& m : matches) {
        bool is_import = m.groups.size() > 1 && m.groups[1].has_value();
        std::string url = address_of(is_import ? m.group(1) : m.group(2), is_import, base);
        if (url.empty()) continue;
        if (is_import && too_deep) {
            session_.log("  [CSS递归] ⚠️ @import 嵌套超过 " + std::to_string(cap) +
                         " 层，不再深入: " + url);
            session_.report().refused.push_back({url, "@import 嵌套层数已达上限"});
            continue;
        }
        wanted.push_back(url);
        if (is_import) imports.push_back(url);
    }
    if (wanted.empty() && !prefix.empty()) return std::string(css);
    auto copies = session_.download_to_data(wanted);

    // Imported sheets are localized before the importing text is rewritten, so a chain is
    // complete on disk when the page that starts it is written.
    for (const auto& url : imports)
        if (auto it = copies.find(url); it != copies.end())
            localize_sheet(it->second, url, depth + 1);

    std::string q(1, quote);
    return re.replace(css, [&](const Regex::Match& m) -> std::string {
        bool is_import = m.groups.size() > 1 && m.groups[1].has_value();
        std::string_view raw = is_import ? m.group(1) : m.group(2);
        std::string url = address_of(raw, is_import, base);
        auto it = url.empty() ? copies.end() : copies.find(url);
        std::string target;
        if (it != copies.end()) {
            target = prefix + it->second;
        } else if (prefix.empty() && !url.empty() && !is_http_url(text::trim(raw))) {
            // A copied sheet now lies in the data folder: a relative reference that was not
            // copied would point at nothing there, so it keeps its original target instead.
            target = url;
        } else {
            return std::string(m.group(0));
        }
        if (changed) *changed = true;
        return is_import ? "@import url(" + q + target + q + ");" : "url(" + q + target + q + ")";
    });
}

std::string CssLocalizer::localize_page_css(std::string_view css, char quote,
                                            const std::string& data_prefix) {
    return rewrite(css, session_.original_url(), data_prefix, false, quote, 0, nullptr);
}

void CssLocalizer::localize_blocks(std::vector<std::string>& blocks) {
    if (blocks.empty()) return;
    for (auto& block : blocks) block = localize_page_css(block);
    session_.log("  [CSS] 本地化内联CSS中的 " + std::to_string(blocks.size()) + " 个样式块");
}

void CssLocalizer::localize_sheet(const std::string& local_name, const std::string& origin_url,
                                  std::size_t depth) {
    if (!sheets_seen_.insert(local_name).second) return;
    std::string rel = session_.data_dir() + "/" + local_name;
    auto css = session_.output().read(rel);
    if (!css) {
        session_.log("  [CSS递归] ⚠️ 读取失败: " + local_name + " → 无法读取文件");
        return;
    }
    bool changed = false;
    std::string text =
        rewrite(text::to_utf8(text::to_u32(*css)), origin_url, "", true, '"', depth, &changed);
    if (!changed) return;
    std::string error;
    if (!session_.output().write(rel, text, &error)) {
        session_.log("  [CSS递归] ⚠️ 写回失败: " + local_name + " → " + error);
        return;
    }
    session_.log("  [CSS递归] ✓ 已更新 " + local_name + " 中的内部引用");
}

}  // namespace tv::web2local
