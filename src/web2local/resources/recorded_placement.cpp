#include "web2local/resources/recorded_placement.hpp"

#include <set>

#include "common/text.hpp"
#include "http/url.hpp"
#include "web2local/resources/url_ref.hpp"

namespace tv::web2local {

namespace {

bool copied_already(const ResourceSession& session, const RecordedLoad& load) {
    if (session.known(load.url)) return true;
    for (const auto& r : load.requested)
        if (session.known(r)) return true;
    return false;
}

// Text files a script of the page reads addresses from.
bool is_script_text(const std::string& path) {
    const std::string lower = text::lower_ascii(path);
    for (const char* ext : {".js", ".mjs", ".cjs", ".json"})
        if (text::ends_with(lower, ext)) return true;
    return false;
}

// Every quoted mention of an address ("…", '…' or `…`) becomes target.
std::string point_quoted(std::string_view textual, const std::string& url,
                         const std::string& target) {
    std::string out(textual);
    for (char q : {'"', '\'', '`'}) {
        const std::string from = std::string(1, q) + url + q;
        if (out.find(from) != std::string::npos)
            out = text::replace_all(out, from, std::string(1, q) + target + q);
    }
    return out;
}

}  // namespace

std::string path_below_page(std::string_view url, std::string_view page_url) {
    const UrlParts u = split_url(url);
    const UrlParts p = split_url(page_url);
    if (u.scheme != p.scheme || text::lower_ascii(u.authority) != text::lower_ascii(p.authority))
        return "";
    const std::string folder = p.path.substr(0, p.path.rfind('/') + 1);
    if (folder.empty() || !u.path.starts_with(folder) || u.path.size() == folder.size()) return "";
    std::string rel = normalize_relative(http::percent_decode(u.path.substr(folder.size())));
    for (const auto& seg : text::split(rel, '/'))
        if (seg == "..") return "";
    return rel;
}

void place_recorded(ResourceSession& session, const RecordedLoads& loads, std::string& html) {
    std::vector<std::pair<std::string, std::string>> keep_path;
    std::vector<std::string> to_data;
    std::set<std::string> seen;
    for (const RecordedLoad& load : loads.all()) {
        if (load.document || copied_already(session, load) || !seen.insert(load.url).second)
            continue;
        if (load.body_file.empty()) {
            // An error answer fails online too; a cap is why the copy lacks it.
            if (load.skipped != "status")
                session.report().refused.push_back({load.url, skipped_reason(load)});
            continue;
        }
        if (std::string rel = path_below_page(load.url, session.original_url()); !rel.empty())
            keep_path.emplace_back(rel, load.url);
        else
            to_data.push_back(load.url);
    }
    if (keep_path.empty() && to_data.empty()) return;
    session.log("  [记录] 浏览器加载的资源中还有 " +
                std::to_string(keep_path.size() + to_data.size()) + " 个未复制，现在保存");
    session.download_preserving(keep_path);
    const auto copies = session.download_to_data(to_data);
    if (copies.empty()) return;

    // Addresses written out in full in the page or in the copied scripts and data files
    // now name the copies (scripts resolve them against the page, at the copy's root).
    std::vector<std::string> texts;
    for (const auto& [url, local] : session.downloaded()) {
        if (!is_script_text(local)) continue;
        // A bare name lies in the data folder, unless it was kept at the page's own level.
        const std::string in_data = session.data_dir() + "/" + local;
        if (local.find('/') == std::string::npos && session.output().read(in_data))
            texts.push_back(in_data);
        else
            texts.push_back(local);
    }
    for (const auto& [url, name] : copies) {
        const std::string target = session.data_dir() + "/" + name;
        html = point_quoted(html, url, target);
    }
    for (const auto& rel : texts) {
        auto content = session.output().read(rel);
        if (!content) continue;
        std::string changed = *content;
        for (const auto& [url, name] : copies)
            changed = point_quoted(changed, url, session.data_dir() + "/" + name);
        std::string error;
        if (changed != *content) session.output().write(rel, changed, &error);
    }
}

}  // namespace tv::web2local
