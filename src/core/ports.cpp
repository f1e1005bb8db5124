/*
 * Picks the HTTP and HTTPS ports from the environment or the defaults, testing each through the
 * caller's predicate. If both first choices fail, no fallback is tried and both flags stay false.
 */
#include "core/ports.hpp"

#include <cstdlib>
#include <string>

#include "common/log.hpp"
#include "common/text.hpp"

namespace tv::core {
namespace {
std::optional<int> env_port(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) return std::nullopt;
    auto n = text::parse_int(v);
    // The range is checked before narrowing to int. A rejected value counts as unset, so the
    // fallback port stays allowed.
    if (!n || *n < 1 || *n > 65535) {
        log::line(std::string("⚠️ 环境变量 ") + name + " 不是有效端口: " + v +
                  "，使用默认端口");
        return std::nullopt;
    }
    return static_cast<int>(*n);
}
}  // namespace

PortRequest PortRequest::from_env() {
    return {env_port("HTTP_PORT"), env_port("HTTPS_PORT")};
}

PortChoice choose_ports(const PortRequest& req, const std::function<bool(int)>& usable) {
    PortChoice c;
    c.http_port = req.http.value_or(80);
    c.https_port = req.https.value_or(443);
    c.http_ok = usable(c.http_port);
    c.https_ok = usable(c.https_port);
    if (!c.http_ok && c.https_ok && !req.http) {
        log::line("⚠️ 端口 " + std::to_string(c.http_port) +
                  " 无法绑定（可能需要管理员权限）");
        log::line("   自动降级到备用端口 8080");
        c.http_port = 8080;
        c.http_ok = usable(c.http_port);
    }
    // At most one fallback runs, since the first needs HTTPS working and this one needs it
    // failing.
    if (!c.https_ok && c.http_ok && !req.https) {
        log::line("⚠️ 端口 " + std::to_string(c.https_port) + " 无法绑定");
        log::line("   自动降级到备用端口 8443");
        c.https_port = 8443;
        c.https_ok = usable(c.https_port);
    }
    return c;
}

}  // namespace tv::core
