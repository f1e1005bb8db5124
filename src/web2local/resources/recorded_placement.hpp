#pragma once
// Saving what the rendered page loaded that the static passes did not copy: files of the
// page's own site below the page's folder go to the same relative path in the copy (the
// page's scripts name them relative to the page, so they resolve there without any
// rewriting); anything else goes into the data folder, and the page's literal mentions of
// its address are pointed at the copy. Loads the browser could not keep (a cap, an error
// answer) go into the report.
#include <string>
#include <string_view>

#include "web2local/resources/recorded_loads.hpp"
#include "web2local/resources/resource_session.hpp"

namespace tv::web2local {

// The path of url below the folder of page_url, percent escapes decoded (the name of the
// file as the server stores it); empty when url is on another site or outside that folder.
std::string path_below_page(std::string_view url, std::string_view page_url);

// Places the recorded loads not copied yet (frame documents are the frame stage's) and
// rewrites html's literal mentions of those put into the data folder.
void place_recorded(ResourceSession& session, const RecordedLoads& loads, std::string& html);

}  // namespace tv::web2local
