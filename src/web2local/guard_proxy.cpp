#include "web2local/guard_proxy.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include "common/text.hpp"

namespace tv::web2local {
namespace {

constexpr std::size_t kMaxConnections = 256;
constexpr std::size_t kMaxHead = 64 * 1024;
constexpr int kConnectTimeoutMs = 15000;
constexpr int kIdleTimeoutMs = 60000;

bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// A connected socket to the address and port, or -1.
int connect_to(const NetAddress& a, int port) {
    NetAddress target = a;
    if (target.family() == AF_INET)
        reinterpret_cast<sockaddr_in*>(&target.storage)->sin_port =
            htons(static_cast<uint16_t>(port));
    else
        reinterpret_cast<sockaddr_in6*>(&target.storage)->sin6_port =
            htons(static_cast<uint16_t>(port));
    const int fd = ::socket(target.family(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&target.storage), target.length) != 0 &&
        errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    pollfd p{fd, POLLOUT, 0};
    int err = 0;
    socklen_t len = sizeof err;
    if (::poll(&p, 1, kConnectTimeoutMs) != 1 ||
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// Copies bytes both ways until either side closes or nothing moves for a minute.
void relay(int a, int b) {
    char buf[65536];
    pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    for (;;) {
        const int r = ::poll(fds, 2, kIdleTimeoutMs);
        if (r <= 0) return;
        for (int i = 0; i < 2; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
            if (n <= 0) return;
            if (!send_all(fds[1 - i].fd, std::string_view(buf, static_cast<std::size_t>(n))))
                return;
        }
    }
}

// host and port of "host:port" or "[v6]:port"; port 0 when absent.
bool split_host_port(std::string_view s, std::string& host, int& port, int default_port) {
    port = default_port;
    if (s.starts_with("[")) {
        const auto close = s.find(']');
        if (close == std::string_view::npos) return false;
        host = std::string(s.substr(0, close + 1));
        s.remove_prefix(close + 1);
        if (s.starts_with(":")) port = static_cast<int>(text::parse_int_or(s.substr(1), -1));
    } else {
        const auto colon = s.rfind(':');
        host = std::string(s.substr(0, colon));
        if (colon != std::string_view::npos)
            port = static_cast<int>(text::parse_int_or(s.substr(colon + 1), -1));
    }
    return !host.empty() && port > 0 && port < 65536;
}

}  // namespace

GuardProxy::GuardProxy(const AddressGuard& guard) : guard_(guard) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) throw std::runtime_error("无法启动抓取代理");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, 64) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(listen_fd_);
        throw std::runtime_error("无法启动抓取代理");
    }
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
}

GuardProxy::~GuardProxy() {
    stopping_ = true;
    ::shutdown(listen_fd_, SHUT_RDWR);
    acceptor_.join();
    {
        std::lock_guard lock(mu_);
        for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : threads_) t.join();
    ::close(listen_fd_);
}

std::string GuardProxy::address() const {
    return "127.0.0.1:" + std::to_string(port_);
}

std::vector<std::string> GuardProxy::refusals() const {
    std::lock_guard lock(mu_);
    return refusals_;
}

void GuardProxy::accept_loop() {
    while (!stopping_) {
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (stopping_) return;
            continue;
        }
        std::lock_guard lock(mu_);
        if (threads_.size() >= kMaxConnections) {
            ::close(fd);
            continue;
        }
        open_fds_.push_back(fd);
        threads_.emplace_back([this, fd] { serve(fd); });
    }
}

void GuardProxy::refuse(int client, const std::string& message) {
    {
        std::lock_guard lock(mu_);
        if (refusals_.size() < 20) refusals_.push_back(message);
    }
    send_all(
        client,
        "HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
            std::to_string(message.size()) + "\r\nConnection: close\r\n\r\n" + message);
}

void GuardProxy::serve(int client) {
    std::string head;
    char buf[8192];
    std::size_t end;
    while ((end = head.find("\r\n\r\n")) == std::string::npos && head.size() < kMaxHead) {
        pollfd p{client, POLLIN, 0};
        if (::poll(&p, 1, kIdleTimeoutMs) != 1) break;
        const ssize_t n = ::recv(client, buf, sizeof buf, 0);
        if (n <= 0) break;
        head.append(buf, static_cast<std::size_t>(n));
    }
    int upstream = -1;
    if (end != std::string::npos) {
        const std::string rest = head.substr(end + 4);
        const std::string request_line = head.substr(0, head.find("\r\n"));
        const auto parts = text::split(request_line, ' ');
        std::string host;
        int port = 0;
        bool connect_method = false;
        std::string origin_form;
        if (parts.size() == 3 && parts[0] == "CONNECT") {
            connect_method = true;
            if (!split_host_port(parts[1], host, port, 443)) host.clear();
        } else if (parts.size() == 3 && parts[1].starts_with("http://")) {
            const std::string target = parts[1].substr(7);
            const auto slash = target.find('/');
            if (!split_host_port(target.substr(0, slash), host, port, 80)) host.clear();
            origin_form = slash == std::string::npos ? "/" : target.substr(slash);
        }
        if (host.empty()) {
            send_all(client,
                     "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        } else {
            const HostCheck check = guard_.check_host(host);
            if (!check.ok) {
                refuse(client, check.message);
            } else {
                for (const NetAddress& a : check.addresses)
                    if ((upstream = connect_to(a, port)) >= 0) break;
                if (upstream < 0) {
                    send_all(client,
                             "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: "
                             "close\r\n\r\n");
                } else {
                    {
                        std::lock_guard lock(mu_);
                        open_fds_.push_back(upstream);
                    }
                    bool ok;
                    if (connect_method) {
                        ok = send_all(client, "HTTP/1.1 200 Connection Established\r\n\r\n") &&
                             (rest.empty() || send_all(upstream, rest));
                    } else {
                        // One request per connection: the next may name another host.
                        std::string out = parts[0] + " " + origin_form + " " + parts[2] + "\r\n";
                        std::size_t pos = request_line.size() + 2;
                        while (pos < end) {
                            std::size_t eol = head.find("\r\n", pos);
                            const std::string line = head.substr(pos, eol - pos);
                            pos = eol + 2;
                            const std::string name =
                                text::lower_ascii(line.substr(0, line.find(':')));
                            if (name == "connection" || name == "proxy-connection" ||
                                name == "keep-alive" || name == "proxy-authorization")
                                continue;
                            out += line + "\r\n";
                        }
                        out += "Connection: close\r\n\r\n" + rest;
                        ok = send_all(upstream, out);
                    }
                    if (ok) relay(client, upstream);
                }
            }
        }
    }
    std::lock_guard lock(mu_);
    for (int fd : {client, upstream}) {
        if (fd < 0) continue;
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
        std::erase(open_fds_, fd);
    }
}

}  // namespace tv::web2local
