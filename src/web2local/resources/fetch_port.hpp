#pragma once
// What the resource stages need of an HTTP client: one GET, its outcome as a value. The
// function must be callable from several threads at once (downloads run concurrently).
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

namespace tv::web2local {

struct FetchRequest {
    std::string url;
    // The body may not grow past this many bytes (the transfer stops: kTooLarge).
    std::size_t max_bytes = 0;
    // No transfer runs past this moment (kTimeout).
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
};

struct FetchResponse {
    enum class Failure { kNone, kTimeout, kTooLarge, kRefused, kNetwork };
    Failure failure = Failure::kNone;
    std::string error;  // why, for the log; empty on success
    long status = 0;
    std::string final_url;  // after redirects
    std::string content_type;
    std::string body;

    bool ok() const { return failure == Failure::kNone; }
};

using Fetch = std::function<FetchResponse(const FetchRequest&)>;

}  // namespace tv::web2local
