/*
 * Runs the resource steps of one conversion over a single session and style sheet localizer, so a
 * file copied in one step is known to the next. finish belongs at the end, because it reads the
 * style sheets as they then stand in the output folder.
 */
#include "web2local/resources/resource_stages.hpp"

#include <set>

#include "common/text.hpp"

namespace tv::web2local {

ResourceStages::ResourceStages(std::string original_url, std::filesystem::path output_dir,
                               Fetch fetch, ResourceLimits limits, ResourceSession::Log log)
    : session_(std::move(original_url), std::move(output_dir), std::move(fetch), limits,
               std::move(log)),
      css_(session_) {}

void ResourceStages::localize_frame(std::string& html, const std::string& frame_url,
                                    const std::string& data_prefix) {
    // The frame's references resolve against its own address.
    const std::string page_url = session_.original_url();
    // The session's address is only lent to the frame. page_url has to be a copy, since
    // original_url() returns a reference to the very string replaced here.
    session_.set_original_url(frame_url);
    HtmlLocalizer(session_, css_, data_prefix).localize_frame(html);
    session_.set_original_url(page_url);
}

const OfflineReport& ResourceStages::finish(const std::string& final_html) {
    auto& report = session_.report();
    report.outside = outside_references(final_html);
    // Starting from the page's own references keeps an address that both page and style sheet name
    // from being added again.
    std::set<std::string> seen(report.outside.begin(), report.outside.end());
    for (const auto& [url, local] : session_.downloaded()) {
        if (!text::ends_with(text::lower_ascii(local), ".css")) continue;
        // A bare name lies in the data folder; a preserved copy at its relative path.
        auto css = session_.output().read(session_.data_dir() + "/" + local);
        // A slash marks a path from the output root, so "css/a.css" is read there even if
        // "data/css/a.css" exists. A bare "a.css" falls back to the root only when the data folder
        // has none.
        if (!css || local.find('/') != std::string::npos) css = session_.output().read(local);
        if (!css) continue;
        for (auto& ref : outside_css_references(*css))
            if (seen.insert(ref).second) report.outside.push_back(ref);
    }
    session_.log("");
    for (const auto& line : report.lines()) session_.log(line);
    return report;
}

}  // namespace tv::web2local
