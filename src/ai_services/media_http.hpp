#pragma once
// The provider exchanges of image and video generation and the download of their results.
// The API key goes only to the provider's own addresses; a result address is fetched
// without it, only over http or https, with a size and a time limit, into a temporary file
// that takes the final name once complete.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai_services/ai_http.hpp"
#include "common/json.hpp"

namespace tv::ai_services {

// True for an absolute http:// or https:// address (scheme in any case) with a host.
bool is_web_address(std::string_view url);

// "scheme://host[:port]" of an address, "" when it has none.
std::string origin_of(std::string_view url);

// One provider exchange whose answer is read whole (at most timeouts.max_bytes).
struct ProviderAnswer {
    TransferResult transfer;
    std::string body;
    // The body as JSON when the exchange completed with 200 and it parses; else null.
    Json json;
};
// post_body null: GET. The key is sent with the request either way.
ProviderAnswer call_provider(AiSession& session, const std::string& url, const std::string& key,
                             const std::string* post_body, const HttpTimeouts& timeouts,
                             const std::vector<std::string>& extra_headers = {});

struct Downloaded {
    bool ok = false;
    long status = 0;
    std::uint64_t bytes = 0;
    std::string error;  // a failure other than a status
};
// Fetches url into dest (replacing a file there) with a fresh session and no credentials.
Downloaded download_result(const std::string& url, const std::filesystem::path& dest,
                           std::chrono::seconds timeout, std::uint64_t max_bytes);

// The `url` of the first element of `data`, or nullopt.
std::optional<std::string> first_data_url(const Json& answer);

}  // namespace tv::ai_services
