/*
 * Builds two entries for each address, the HTTP link and then the HTTPS link, in the order of ips,
 * so the first entry is the first address's HTTP link.
 */
#include "core/access_lines.hpp"

#include "core/listeners.hpp"

namespace tv::core {

std::vector<AccessLine> access_lines(const std::vector<std::string>& ips, int http_port,
                                     int https_port) {
    std::vector<AccessLine> out;
    out.reserve(ips.size() * 2);
    for (const auto& ip : ips) {
        std::string http = generate_access_url(ip, http_port, false);
        out.push_back({http, http});
        std::string https = generate_access_url(ip, https_port, true);
        out.push_back({https + std::string(kHttpsNote), https});
    }
    return out;
}

}  // namespace tv::core
