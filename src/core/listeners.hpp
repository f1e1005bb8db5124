#pragma once
// The HTTP and HTTPS listeners, the port test and the access addresses.
#include <cstdint>
#include <string>
#include <vector>

#include "common/paths.hpp"
#include "http/server.hpp"

namespace tv::core {

// True when a TCP socket with address reuse can be bound to all interfaces at port.
bool can_bind_port(int port);
// The machine's IPv4 addresses (no 127.x), or the outgoing interface's, or {"无法获取 IP"}.
std::vector<std::string> get_local_ips();
std::string generate_access_url(const std::string& address, int port, bool use_https = false);

// Starts a listener on 0.0.0.0:port and returns true once it serves; on failure prints
// the reason and returns false. With use_https, a missing or unusable certificate/key
// falls back to plain HTTP on the same port.
bool run_server(http::Server& server, const Paths& paths, int port, bool use_https = false,
                const std::string& address = "0.0.0.0");

}  // namespace tv::core
