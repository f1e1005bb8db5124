/*
 * Finds the IPv4 addresses under which other machines can try this one, and serves them as JSON to
 * a logged-in teacher. Each request enumerates the interfaces afresh and combines the addresses
 * with the current ports, so a network change shows up without a restart.
 */
#include "core/lan_addresses.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <memory>

#include "core/listeners.hpp"
#include "data_manager/login_state.hpp"

namespace tv::core {

// Returns each address once, in the system's order; a failed enumeration gives an empty list, the
// same as no network.
std::vector<std::string> lan_ipv4_addresses() {
    ifaddrs* raw = nullptr;
    if (::getifaddrs(&raw) != 0) return {};
    // Owns the list from here on, so it is freed when the function returns or a string allocation
    // throws.
    const std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> list(raw, ::freeifaddrs);
    std::vector<std::string> out;
    for (const ifaddrs* p = raw; p; p = p->ifa_next) {
        // An interface without an address has a null ifa_addr, so this test must come before the
        // family is read.
        if (!p->ifa_addr || p->ifa_addr->sa_family != AF_INET) continue;
        if (!(p->ifa_flags & IFF_UP) || (p->ifa_flags & IFF_LOOPBACK)) continue;
        const auto* sin = reinterpret_cast<const sockaddr_in*>(p->ifa_addr);
        char buf[INET_ADDRSTRLEN];
        if (!::inet_ntop(AF_INET, &sin->sin_addr, buf, sizeof buf)) continue;
        const std::string ip = buf;
        if (ip.starts_with("127.")) continue;
        if (std::find(out.begin(), out.end(), ip) == out.end()) out.push_back(ip);
    }
    return out;
}

void register_lan_address_route(http::App& app, const ListeningPorts& ports) {
    // ports is captured by reference and must outlive the app's use of this route. Its values are
    // read per request, so ports set after registration are seen.
    app.get("/api/server-addresses", [&ports](http::Request& req) {
        if (!data::get_current_teacher(&req.session())) return http::Response::error(401, "未登录");
        const int http_port = ports.http.load();
        const int https_port = ports.https.load();
        std::vector<std::string> ips = lan_ipv4_addresses();
        // Without any network the page still gets an address, and says it is this PC's.
        const bool loopback_only = ips.empty();
        if (loopback_only) ips.push_back("127.0.0.1");
        Json list = Json::array();
        for (const auto& ip : ips) {
            Json a = {{"ip", ip}};
            // Port 0 stands for a listener that is not available and yields an empty URL, so the
            // field is present either way.
            a["http_url"] = http_port ? generate_access_url(ip, http_port, false) : "";
            a["https_url"] = https_port ? generate_access_url(ip, https_port, true) : "";
            list.push_back(std::move(a));
        }
        return http::Response::json({{"success", true},
                                     {"addresses", std::move(list)},
                                     {"http_port", http_port},
                                     {"https_port", https_port},
                                     {"loopback_only", loopback_only}});
    });
}

}  // namespace tv::core
