#pragma once
// The choice of the two listening ports.
#include <functional>
#include <optional>

namespace tv::core {

struct PortChoice {
    int http_port = 80;
    int https_port = 443;
    bool http_ok = false;
    bool https_ok = false;
};

// A port given by HTTP_PORT/HTTPS_PORT replaces the default and gets no fall-back.
struct PortRequest {
    std::optional<int> http;
    std::optional<int> https;
    static PortRequest from_env();
};

// Steps 1-3: test the defaults (80/443), fall back to 8080 or 8443 only when the other
// protocol's port works, printing the fall-back lines.
PortChoice choose_ports(const PortRequest& req, const std::function<bool(int)>& usable);

}  // namespace tv::core
