#pragma once
// What the page loaded while the headless browser rendered it: each response's address (and
// the addresses that redirected to it), its kind, the frame that asked for it and, when it
// was kept within the caps, a file holding its body. The resource stages take these bodies
// before asking the network, and whatever the static passes did not place is saved by the
// placement stage, so a copy holds what the page's scripts fetched, too.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "web2local/resources/fetch_port.hpp"

namespace tv::web2local {

struct RecordedLoad {
    std::string url;                     // after redirects
    std::vector<std::string> requested;  // the addresses that redirected to url
    long status = 0;
    std::string type;  // the browser's resource type: document, script, image, fetch, …
    std::string content_type;
    std::string frame_url;            // the document that asked for it
    int depth = 0;                    // frames between that document and the page (0: the page)
    bool document = false;            // a frame's own document
    std::filesystem::path body_file;  // empty when the body was not kept
    std::string skipped;              // why not kept: "status", "count", "size", "total", "body"
};

class RecordedLoads {
  public:
    RecordedLoads() = default;
    // keep_alive holds the folder of the body files for as long as the loads are used.
    RecordedLoads(std::vector<RecordedLoad> loads, std::shared_ptr<void> keep_alive)
        : loads_(std::move(loads)), keep_alive_(std::move(keep_alive)) {}

    const std::vector<RecordedLoad>& all() const { return loads_; }
    bool empty() const { return loads_.empty(); }
    // The load whose address, or one that redirected to it, is url (with a body first).
    const RecordedLoad* find(const std::string& url) const;
    std::optional<std::string> body(const RecordedLoad& load) const;

  private:
    std::vector<RecordedLoad> loads_;
    std::shared_ptr<void> keep_alive_;
};

// A fetch that answers from the recorded bodies when it can and asks network otherwise.
// The cap of the request still applies to a recorded body.
Fetch recorded_first(std::shared_ptr<const RecordedLoads> loads, Fetch network);

// Why a load's body was not kept, for the report ("" when it was).
std::string skipped_reason(const RecordedLoad& load);

}  // namespace tv::web2local
