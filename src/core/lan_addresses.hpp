#pragma once
// GET /api/server-addresses: the addresses students can open. The teacher often works on
// the server PC itself, where the browser's own address (127.0.0.1) reaches no tablet, so
// the pages ask the server which interface addresses and ports the class can use.
#include <atomic>
#include <string>
#include <vector>

#include "http/app.hpp"

namespace tv::core {

// The ports the listeners really took; 0 while a listener is not running. Start-up fills
// them once the ports are chosen, the route reads them at every request.
struct ListeningPorts {
    std::atomic<int> http{0};
    std::atomic<int> https{0};
};

// IPv4 addresses of the interfaces that are up, loopback left out, in interface order.
std::vector<std::string> lan_ipv4_addresses();

void register_lan_address_route(http::App& app, const ListeningPorts& ports);

}  // namespace tv::core
