#pragma once
// Web addresses: splitting into parts and RFC 3986 reference resolution.
#include <optional>
#include <string>
#include <string_view>

namespace tv::web2local {

struct UrlParts {
    std::string scheme;  // lower-cased, without ":"; empty for a relative reference
    bool has_authority = false;
    std::string authority;  // "user:pass@host:port" as written
    std::string path;
    bool has_query = false;
    std::string query;
    bool has_fragment = false;
    std::string fragment;

    std::string to_string() const;
};

UrlParts split_url(std::string_view url);

// The reference resolved against base (RFC 3986, 5.2 with dot-segment removal). A reference
// with a scheme of its own comes back with only its dot segments removed.
std::string resolve_reference(std::string_view base, std::string_view ref);

// Host and port as written, without any "user:pass@" part.
std::string url_host_port(std::string_view url);
// The authority as written (user part included): what "same host" compares.
std::string url_netloc(std::string_view url);
std::string url_path(std::string_view url);
// True for absolute http:// or https:// addresses (scheme compared without case).
bool is_http_url(std::string_view url);

}  // namespace tv::web2local
