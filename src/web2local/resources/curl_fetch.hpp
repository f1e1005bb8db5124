#pragma once
// The downloads' HTTP client over libcurl: one GET, redirects followed hop by hop so that
// each hop's address can be checked before it is connected to, the body bounded in size
// and time. Certificates and host names are verified.
#include <chrono>
#include <functional>
#include <string>

#include "web2local/resources/fetch_port.hpp"

namespace tv::web2local {

struct HopCheck {
    std::string refusal;  // non-empty: do not connect, this is why
    std::string pin;      // optional "host:port:address" the connection must use
};

struct CurlFetchOptions {
    std::string user_agent =
        "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
        "Chrome/120.0.0.0 Safari/537.36";
    std::string accept = "*/*";
    std::chrono::seconds connect_timeout{30};
    std::chrono::seconds idle_timeout{30};  // longest wait for the next bytes
    int max_redirects = 10;
    // Asked before every hop (the first address and each redirect target).
    std::function<HopCheck(const std::string& url)> check_hop;
};

FetchResponse curl_fetch(const FetchRequest& request, const CurlFetchOptions& options);

inline Fetch make_curl_fetch(CurlFetchOptions options) {
    return [options = std::move(options)](const FetchRequest& r) { return curl_fetch(r, options); };
}

}  // namespace tv::web2local
