#pragma once
// The resource stages of a conversion (downloading what the page references and rewriting
// the references), run by WebPageProcessor::run at their places in the stage order. A stage
// left empty is skipped. Stages write below processor.work_dir() (never outside
// processor.write_limit), download through processor.fetcher(), log through
// processor.log(), and record each download in processor._downloaded_urls.
#include <functional>

namespace tv::web2local {

class WebPageProcessor;

struct ResourceStages {
    using Stage = std::function<void(WebPageProcessor&)>;
    Stage discover_dynamic;     // with download_external, after the iframe step
    Stage localize_inline_css;  // with extract_inline, after the style blocks are cleaned
    Stage localize_external;    // with download_external, after the embedded images
};

// The stages this build provides.
ResourceStages resource_stages();

}  // namespace tv::web2local
