#pragma once
// The resource stages of one conversion, as the pipeline calls them: dynamic discovery
// before any extraction, the page's own style blocks when they are extracted, the document
// pass near the end, and the offline report once the page is final.
#include <filesystem>
#include <string>
#include <vector>

#include "web2local/resources/css_localizer.hpp"
#include "web2local/resources/dynamic_discovery.hpp"
#include "web2local/resources/html_localizer.hpp"
#include "web2local/resources/recorded_placement.hpp"
#include "web2local/resources/resource_session.hpp"

namespace tv::web2local {

class ResourceStages {
  public:
    ResourceStages(std::string original_url, std::filesystem::path output_dir, Fetch fetch,
                   ResourceLimits limits, ResourceSession::Log log);

    ResourceSession& session() { return session_; }
    const ResourceSession& session() const { return session_; }

    void discover_dynamic(const std::string& html) { DynamicDiscovery(session_).run(html); }
    void localize_inline_css(std::vector<std::string>& css_blocks) {
        css_.localize_blocks(css_blocks);
    }
    void localize_external(std::string& html) { HtmlLocalizer(session_, css_).localize(html); }
    // A frame's document at frame_url, to be written at a path whose folder is data_prefix's
    // way back to the copy's root ("../data/" one folder down).
    void localize_frame(std::string& html, const std::string& frame_url,
                        const std::string& data_prefix);
    // What the rendered page loaded beyond what the passes above copied.
    void place_recorded(const RecordedLoads& loads, std::string& html) {
        tv::web2local::place_recorded(session_, loads, html);
    }

    // Collects what the final page (and the copied style sheets) still load from other
    // servers, logs what was refused or failed and returns the report; whether the copy
    // works offline is for the check in the browser to say.
    const OfflineReport& finish(const std::string& final_html);

  private:
    ResourceSession session_;
    CssLocalizer css_;
};

}  // namespace tv::web2local
