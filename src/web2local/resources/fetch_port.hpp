#pragma once
// What the resource stages need of the HTTP client: one guarded GET (the page fetcher, so
// the address guard applies to every download), callable from several threads at once.
#include <functional>
#include <string>

#include "web2local/fetcher.hpp"

namespace tv::web2local {

using Fetch = std::function<FetchResult(const FetchRequest&)>;

// The fetcher as the stages call it; it must outlive the stages.
inline Fetch guarded_fetch(const Fetcher& fetcher) {
    return [&fetcher](const FetchRequest& r) { return fetcher.get(r); };
}

// One download's outcome, sorted by what the conversion log and report say about it.
struct DownloadAnswer {
    enum class Failure { kNone, kTimeout, kTooLarge, kRefused, kNetwork };
    Failure failure = Failure::kNone;
    std::string error;  // why, for the log; empty on success
    long status = 0;
    std::string final_url;
    std::string content_type;
    std::string body;

    bool ok() const { return failure == Failure::kNone; }
};

}  // namespace tv::web2local
