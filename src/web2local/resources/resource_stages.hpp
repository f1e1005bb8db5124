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

    // Collects what the final page (and the copied style sheets) still load from other
    // servers, logs the report and returns it.
    const OfflineReport& finish(const std::string& final_html);

  private:
    ResourceSession session_;
    CssLocalizer css_;
};

}  // namespace tv::web2local
