/*
 * Answers download requests from bodies recorded while the page was rendered and passes the rest
 * to the network. recorded_first looks the address up with find, reads the body file and builds a
 * result from it; a load without a readable body falls through to the network.
 */
#include "web2local/resources/recorded_loads.hpp"

#include "common/fs.hpp"

namespace tv::web2local {

// The pointer leads into loads_, so it is good only while this object lives; null means no load
// matched.
const RecordedLoad* RecordedLoads::find(const std::string& url) const {
    const RecordedLoad* without_body = nullptr;
    for (const auto& load : loads_) {
        bool match = load.url == url;
        for (const auto& r : load.requested) match = match || r == url;
        if (!match) continue;
        if (!load.body_file.empty()) return &load;
        if (!without_body) without_body = &load;
    }
    return without_body;
}

std::optional<std::string> RecordedLoads::body(const RecordedLoad& load) const {
    if (load.body_file.empty()) return std::nullopt;
    return fs::read_file(load.body_file);
}

Fetch recorded_first(std::shared_ptr<const RecordedLoads> loads, Fetch network) {
    // Holding the shared pointer keeps the loads, and the folder of their bodies, for as long as
    // the returned fetch exists.
    return [loads = std::move(loads), network = std::move(network)](const FetchRequest& request) {
        const RecordedLoad* load = loads ? loads->find(request.url) : nullptr;
        std::optional<std::string> body = load ? loads->body(*load) : std::nullopt;
        if (!body) return network(request);
        FetchResult r;
        // A body of exactly max_bytes still passes; a larger one is answered as too large without
        // asking the network.
        if (body->size() > request.max_bytes) {
            r.too_large = true;
            r.error = "文件超过大小上限";
            return r;
        }
        r.ok = true;
        r.status = load->status;
        r.final_url = load->url;
        r.content_type = load->content_type;
        r.body = std::move(*body);
        return r;
    };
}

std::string skipped_reason(const RecordedLoad& load) {
    if (load.skipped == "status") return "HTTP " + std::to_string(load.status);
    if (load.skipped == "count") return "资源数量已达上限";
    if (load.skipped == "size") return "文件超过大小上限";
    if (load.skipped == "total") return "下载总量已达上限";
    if (load.skipped == "body") return "浏览器没有取到内容";
    return "";
}

}  // namespace tv::web2local
