#pragma once
// The document pass: scripts, style sheets, pictures, media, srcset candidates and the
// style text left in the page are downloaded into the data folder and their references
// rewritten to the copies.
#include <map>
#include <set>
#include <string>
#include <vector>

#include "web2local/resources/css_localizer.hpp"
#include "web2local/resources/resource_session.hpp"

namespace tv::web2local {

class HtmlLocalizer {
  public:
    // data_prefix: how the document reaches the data folder ("data/" for the page, "../data/"
    // for a frame document one folder down).
    HtmlLocalizer(ResourceSession& session, CssLocalizer& css, std::string data_prefix = "data/")
        : session_(session), css_(css), prefix_(std::move(data_prefix)) {}

    // Rewrites html in place; logs what each pass changed and the closing count.
    void localize(std::string& html);
    // The same passes for a frame's document, without the page's opening and closing lines.
    void localize_frame(std::string& html);

  private:
    bool script_pass(std::string& html);
    bool stylesheet_pass(std::string& html);
    bool image_pass(std::string& html);
    bool style_text_pass(std::string& html);
    // A relative reference that already names a file of the output folder.
    bool is_local_already(const std::string& ref) const;
    // Downloads the addresses not tried yet in this document pass: one that failed for a
    // script tag is not asked for again by the picture patterns.
    std::map<std::string, std::string> download_untried(const std::vector<std::string>& urls);

    std::set<std::string> tried_;

    ResourceSession& session_;
    CssLocalizer& css_;
    std::string prefix_;
};

// The srcset candidates' addresses, in order ("a.png 1x, b.png 2x" → a.png, b.png).
std::vector<std::string> srcset_addresses(std::string_view srcset);

}  // namespace tv::web2local
