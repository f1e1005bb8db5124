/*
 * Settles the ports of a desktop start: the automatic choice stands if either port works,
 * otherwise a dialog supplies a port or an exit code ends the start.
 */
#include "core/port_prompt.hpp"

#include <exception>
#include <string>

#include "common/log.hpp"

namespace tv::core {

PortOutcome choose_ports_asking(const PortRequest& req, const std::function<bool(int)>& usable,
                                StartupDialogs& dialogs) {
    PortOutcome out{choose_ports(req, usable), std::nullopt};
    if (out.ports.http_ok || out.ports.https_ok) return out;

    log::line("端口 80/8080 和 443/8443 都无法绑定，请先释放端口或检查权限");
    std::optional<int> port;
    try {
        port = dialogs.ask_integer(std::string(kPortDialogTitle), std::string(kPortDialogPrompt),
                                   kLowestCustomPort, kHighestCustomPort);
    } catch (const std::exception& e) {
        log::line(std::string("端口选择对话框失败: ") + e.what() + "，程序将退出");
        out.exit_code = 1;
        return out;
    }
    if (!port) {
        log::line("用户取消了操作，程序将退出");
        out.exit_code = 0;
        return out;
    }
    // Entering 65535 makes the HTTPS port 65536, which run_server rejects before narrowing, so
    // HTTP can still start alone.
    out.ports = PortChoice{*port, *port + 1, true, true};
    return out;
}

}  // namespace tv::core
