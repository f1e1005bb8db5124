/*
 * Tests ports, finds the addresses others can reach, builds URLs and starts the HTTP or HTTPS
 * listener. Start-up first probes a port with can_bind_port and later calls run_server, which
 * binds it again through http::Server. For HTTPS, run_server makes a certificate pair when the
 * data folder has neither file, then tries TLS and drops to plain HTTP on the same port if that
 * fails. Failures end as log lines and a false result.
 */
#include "core/listeners.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "common/log.hpp"
#include "common/unique_fd.hpp"
#include "core/self_signed_cert.hpp"

namespace tv::core {

// The probe socket closes on return, which frees the port for the real listener. Another process
// can still take it in between, so a true result promises nothing about the later bind.
bool can_bind_port(int port) {
    if (port < 1 || port > 65535) return false;
    const UniqueFd s(::socket(AF_INET, SOCK_STREAM, 0));
    if (!s) return false;
    // Address reuse lets the bind succeed while old connections of a previous run linger in
    // TIME_WAIT; without it a quick restart would find its port refused.
    int one = 1;
    ::setsockopt(s.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    return ::bind(s.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

// Tries the addresses the host name resolves to, then asks the routing table. The result is never
// empty: when both ways fail, its single entry is a message, not an address.
std::vector<std::string> get_local_ips() {
    std::vector<std::string> out;
    char host[256] = {};
    // The buffer starts zeroed and its last byte is withheld, so the name stays terminated even if
    // it is cut short.
    if (::gethostname(host, sizeof host - 1) != 0) return {"无法获取 IP"};
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Fixing the socket type stops getaddrinfo from repeating each address once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (::getaddrinfo(host, nullptr, &hints, &res) == 0) {
        for (auto* p = res; p; p = p->ai_next) {
            char buf[INET_ADDRSTRLEN];
            auto* sin = reinterpret_cast<sockaddr_in*>(p->ai_addr);
            if (!::inet_ntop(AF_INET, &sin->sin_addr, buf, sizeof buf)) continue;
            std::string ip = buf;
            // Many Linux systems map the host name to 127.0.1.1. Skipping it can leave the list
            // empty, which leads to the routing lookup below.
            if (ip.rfind("127.", 0) == 0) continue;
            if (std::find(out.begin(), out.end(), ip) == out.end()) out.push_back(ip);
        }
        ::freeaddrinfo(res);
    }
    if (!out.empty()) return out;
    // Let the routing table pick the outgoing interface; a UDP connect sends no packet.
    const UniqueFd s(::socket(AF_INET, SOCK_DGRAM, 0));
    if (!s) return {"无法获取 IP"};
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(80);
    ::inet_pton(AF_INET, "8.8.8.8", &remote.sin_addr);
    if (::connect(s.get(), reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0)
        return {"无法获取 IP"};
    // After the connect, the socket's local end holds the source address the kernel chose for that
    // route.
    sockaddr_in local{};
    socklen_t len = sizeof local;
    if (::getsockname(s.get(), reinterpret_cast<sockaddr*>(&local), &len) != 0)
        return {"无法获取 IP"};
    char buf[INET_ADDRSTRLEN];
    if (!::inet_ntop(AF_INET, &local.sin_addr, buf, sizeof buf)) return {"无法获取 IP"};
    return {buf};
}

std::string generate_access_url(const std::string& address, int port, bool use_https) {
    if (use_https && port == 443) return "https://" + address;
    if (!use_https && port == 80) return "http://" + address;
    return std::string(use_https ? "https" : "http") + "://" + address + ":" + std::to_string(port);
}

bool run_server(http::Server& server, const Paths& paths, int port, bool use_https,
                const std::string& address) {
    if (use_https) {
        const auto cert = paths.data_folder() / "cert.pem";
        const auto key = paths.data_folder() / "key.pem";
        std::error_code ec;
        // Both files must be absent before a pair is made, so a lone certificate or key supplied
        // by the operator is never overwritten; it leads to the HTTP fallback instead.
        if (!std::filesystem::exists(cert, ec) && !std::filesystem::exists(key, ec)) {
            // A fresh installation: without a certificate the HTTPS port would carry session
            // cookies in the clear.
            std::string error;
            if (create_self_signed_certificate(cert, key, interface_ipv4_addresses(), &error))
                log::line(
                    "🔐 已生成自签名 HTTPS 证书 web/data/cert.pem（有效期约两年）。浏览器第一次打开 "
                    "https 地址时会提示“不安全”，确认继续访问一次即可");
            else
                log::line("⚠️ 无法生成自签名 HTTPS 证书: " + error);
        }
        // Checked again because the creation above may have failed or only one file may exist.
        if (!std::filesystem::exists(cert, ec) || !std::filesystem::exists(key, ec)) {
            log::line("HTTPS certificate files not found: cert.pem or key.pem");
            log::line("Falling back to HTTP mode");
        } else {
            log::line("Starting threaded HTTPS server on port " + std::to_string(port));
            try {
                // The port dialog's P+1 can be 65536, which must not wrap around to 0.
                if (port < 1 || port > 65535)
                    throw http::ListenError("端口超出范围: " + std::to_string(port), false, false);
                server.listen_tls(address, static_cast<std::uint16_t>(port), cert, key);
                log::line("HTTPS server running on port " + std::to_string(port) + " (threaded)");
                return true;
            } catch (const std::exception& e) {
                log::line(std::string("HTTPS server failed to start: ") + e.what());
                log::line("Falling back to HTTP mode");
            }
        }
    }
    // Reached for plain HTTP and for every HTTPS fallback, so the range test is repeated before
    // the cast to 16 bits.
    log::line("Starting HTTP server on port " + std::to_string(port));
    try {
        if (port < 1 || port > 65535)
            throw http::ListenError("端口超出范围: " + std::to_string(port), false, false);
        server.listen(address, static_cast<std::uint16_t>(port));
        return true;
    } catch (const http::ListenError& e) {
        // Permission is tested first, so it wins when both flags are set. The range error above
        // carries neither flag and takes the last branch.
        if (e.permission) {
            log::line("❌ 无法绑定端口 " + std::to_string(port) + "：权限不足");
            log::line("   请以管理员身份运行程序，或使用非特权端口（如 8080）");
        } else if (e.os_error) {
            log::line(std::string("❌ 启动HTTP服务器失败：") + e.what());
            log::line("   端口 " + std::to_string(port) + " 可能已被其他程序占用");
        } else {
            log::line(std::string("❌ HTTP服务器启动异常：") + e.what());
        }
    } catch (const std::exception& e) {
        log::line(std::string("❌ HTTP服务器启动异常：") + e.what());
    }
    return false;
}

}  // namespace tv::core
