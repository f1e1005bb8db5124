#pragma once
// Style sheets: the url() and @import references of the page's own style text and of every
// downloaded sheet are downloaded into the data folder and pointed at the copies. Imported
// sheets are followed in turn, each once (sheets that import each other end), and no deeper
// than the import depth cap.
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "web2local/resources/resource_session.hpp"

namespace tv::web2local {

class CssLocalizer {
  public:
    explicit CssLocalizer(ResourceSession& session) : session_(session) {}

    // Style text that will lie at the output root (a style block, style.css, a style
    // attribute): references become "data/<name>". quote is the quote written around the
    // new address (a style attribute in double quotes needs '\'').
    // data_prefix replaces "data/" for text that lies deeper (a frame's document).
    std::string localize_page_css(std::string_view css, char quote = '"',
                                  const std::string& data_prefix = "data/");

    // The page's style blocks, each in place (what the converter writes to style.css).
    void localize_blocks(std::vector<std::string>& blocks);

    // A downloaded sheet in the data folder, rewritten in place against its own address;
    // depth counts the imports that led to it (the page's own text is 0).
    void localize_sheet(const std::string& local_name, const std::string& origin_url,
                        std::size_t depth);

  private:
    // Rewrites css (references resolved against base); imported sheets that were copied
    // are followed at depth + 1. changed tells whether anything was replaced.
    std::string rewrite(std::string_view css, const std::string& base, const std::string& prefix,
                        bool caseless_url, char quote, std::size_t depth, bool* changed);

    ResourceSession& session_;
    std::set<std::string> sheets_seen_;  // local names localized or in progress
};

}  // namespace tv::web2local
