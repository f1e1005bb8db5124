#pragma once
// GET of a teacher-named address over libcurl, behind the address guard. Redirects are
// followed here, one hop at a time, so every hop's host is resolved and checked before a
// connection is made; the checked addresses are pinned for the connection (no second lookup
// that could answer differently) and the socket callback refuses any other address. No
// proxy from the environment is used. Only http:// and https:// are fetched; certificates
// and host names are verified.
//
// The resource stages use the same fetcher for their downloads.
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "web2local/address_guard.hpp"

namespace tv::web2local {

inline constexpr std::size_t kDefaultMaxBytes = 20u * 1024u * 1024u;

struct FetchRequest {
    std::string url;
    std::vector<std::string> headers;  // "Name: value"
    std::chrono::seconds connect_timeout{30};
    // The longest wait for the next bytes (the transfer ends when nothing comes for this long).
    std::chrono::seconds idle_timeout{30};
    // The whole exchange, all hops together: a body that trickles in forever ends here.
    std::chrono::seconds total_timeout{300};
    std::size_t max_bytes = kDefaultMaxBytes;  // of the (decompressed) body
    int max_redirects = 30;
};

struct FetchResult {
    bool ok = false;       // an answer came (any status)
    bool refused = false;  // the address guard refused a hop (error says which address)
    bool too_large = false;
    std::string error;  // why not ok, a text for the user and the log
    long status = 0;
    std::string final_url;     // after redirects
    std::string content_type;  // as sent, "" when absent
    std::string body;          // bytes as received (content encodings undone)
};

// The request headers a desktop browser sends for a page.
std::vector<std::string> browser_headers();

class Fetcher {
  public:
    explicit Fetcher(const AddressGuard& guard) : guard_(guard) {}
    FetchResult get(const FetchRequest& request) const;

  private:
    const AddressGuard& guard_;
};

}  // namespace tv::web2local
