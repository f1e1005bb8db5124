/*
 * Runs a small forward proxy on loopback, with one accepting thread and one thread per client
 * connection. serve() reads the request head, parses the target, connects through the address
 * guard, answers or forwards the head, then relays bytes until one side ends. The threads share
 * the list of open sockets and the refusals under mu_. Stopping rests on that list: the destructor
 * shuts down the listening socket and then the listed ones, so blocked calls return and the
 * threads can be joined.
 */
#include "web2local/guard_proxy.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <stdexcept>

#include "common/text.hpp"

namespace tv::web2local {
namespace {

constexpr std::size_t kMaxConnections = 256;
constexpr std::size_t kMaxHead = 64 * 1024;
constexpr int kConnectTimeoutMs = 15000;
constexpr int kIdleTimeoutMs = 60000;

// send may take part of the bytes, so the rest goes in further rounds. MSG_NOSIGNAL turns a closed
// peer into an error return instead of a SIGPIPE. Needs a blocking socket: on a non-blocking one a
// full buffer would count as failure.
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
    // Non-blocking for the connect alone, so that poll can bound the wait; the flag is cleared
    // again below because send_all needs a blocking socket.
    UniqueFd fd(::socket(target.family(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return -1;
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&target.storage), target.length) != 0 &&
        errno != EINPROGRESS)
        return -1;
    pollfd p{fd.get(), POLLOUT, 0};
    int err = 0;
    socklen_t len = sizeof err;
    // A writable socket means the attempt is over, not that it worked; SO_ERROR tells which.
    if (::poll(&p, 1, kConnectTimeoutMs) != 1 ||
        ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0)
        return -1;
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    return fd.release();
}

// Copies bytes both ways until either side closes or nothing moves for a minute.
void relay(int a, int b) {
    char buf[65536];
    pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    for (;;) {
        const int r = ::poll(fds, 2, kIdleTimeoutMs);
        if (r <= 0) return;
        for (int i = 0; i < 2; ++i) {
            // A hang-up is read too: recv first yields bytes still waiting, then 0 or an error,
            // which ends the relay.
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
    // The default stays unless the text names a port: with default 443, host gives 443 and
    // host:8443 gives 8443, while host:0 and host:70000 fail the range test at the end.
    port = default_port;
    if (s.starts_with("[")) {
        const auto close = s.find(']');
        if (close == std::string_view::npos) return false;
        // The brackets stay part of host, and the port is looked for after them, so colons inside
        // an IPv6 address are not taken for the port's.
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

// A request's head as the browser sent it, and the bytes that came after it.
struct Head {
    // May run past the head: bytes of a body or a tunnel that came with the same recv stay here
    // for rest().
    std::string text;
    std::size_t end = 0;  // where "\r\n\r\n" starts
    std::string request_line() const { return text.substr(0, text.find("\r\n")); }
    std::string rest() const { return text.substr(end + 4); }
};

std::optional<Head> read_head(int client) {
    Head head;
    char buf[8192];
    // The whole text is searched again after each read, which finds an end mark split over two
    // reads. The timeout below is per read, not for the whole head.
    while (head.text.size() < kMaxHead) {
        if ((head.end = head.text.find("\r\n\r\n")) != std::string::npos) return head;
        pollfd p{client, POLLIN, 0};
        if (::poll(&p, 1, kIdleTimeoutMs) != 1) return std::nullopt;
        const ssize_t n = ::recv(client, buf, sizeof buf, 0);
        if (n <= 0) return std::nullopt;
        head.text.append(buf, static_cast<std::size_t>(n));
    }
    return std::nullopt;
}

// Where the browser wants to go: CONNECT host:port (a tunnel), or an absolute-form
// http:// request.
struct Target {
    bool tunnel = false;
    std::string method;
    std::string version;
    std::string host;
    int port = 0;
    std::string origin_form;  // the path and query sent upstream (plain requests)
};

std::optional<Target> parse_target(const std::string& request_line) {
    const auto parts = text::split(request_line, ' ');
    if (parts.size() != 3) return std::nullopt;
    Target t;
    t.method = parts[0];
    t.version = parts[2];
    if (parts[0] == "CONNECT") {
        t.tunnel = true;
        if (!split_host_port(parts[1], t.host, t.port, 443)) return std::nullopt;
        return t;
    }
    if (!parts[1].starts_with("http://")) return std::nullopt;
    const std::string rest = parts[1].substr(7);
    const auto slash = rest.find('/');
    if (!split_host_port(rest.substr(0, slash), t.host, t.port, 80)) return std::nullopt;
    t.origin_form = slash == std::string::npos ? "/" : rest.substr(slash);
    return t;
}

// The head sent upstream: origin-form request line, hop-by-hop and proxy headers dropped,
// one request per connection (the next may name another host).
std::string forwarded_head(const Head& head, const Target& t) {
    std::string out = t.method + " " + t.origin_form + " " + t.version + "\r\n";
    std::size_t pos = head.request_line().size() + 2;
    // The last header's line break is the first half of the end mark, so pos finishes at end + 2.
    // Without headers pos starts there and the loop is skipped.
    while (pos < head.end) {
        const std::size_t eol = head.text.find("\r\n", pos);
        const std::string line = head.text.substr(pos, eol - pos);
        pos = eol + 2;
        const std::string name = text::lower_ascii(line.substr(0, line.find(':')));
        if (name == "connection" || name == "proxy-connection" || name == "keep-alive" ||
            name == "proxy-authorization")
            continue;
        out += line + "\r\n";
    }
    return out + "Connection: close\r\n\r\n" + head.rest();
}

}  // namespace

GuardProxy::GuardProxy(const AddressGuard& guard) : guard_(guard) {
    listen_fd_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listen_fd_) throw std::runtime_error("无法启动抓取代理");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The port was left at 0, so bind picks a free one and getsockname reads it back into addr.
    if (::bind(listen_fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_.get(), 64) != 0 ||
        ::getsockname(listen_fd_.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("无法启动抓取代理");
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
}

GuardProxy::~GuardProxy() {
    // Set before the shutdown: accept then fails, and accept_loop() returns because it finds the
    // flag set.
    stopping_ = true;
    ::shutdown(listen_fd_.get(), SHUT_RDWR);
    acceptor_.join();
    {
        std::lock_guard lock(mu_);
        for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    }
    // Outside the lock, since a serve() thread takes mu_ in ~Tracked and could not finish while it
    // is held here. The acceptor is already joined, so no thread is added meanwhile.
    for (auto& t : threads_) t.join();
}

std::string GuardProxy::address() const {
    return "127.0.0.1:" + std::to_string(port_);
}

std::vector<GuardProxy::Refusal> GuardProxy::refusals() const {
    std::lock_guard lock(mu_);
    return refusals_;
}

void GuardProxy::accept_loop() {
    while (!stopping_) {
        UniqueFd fd(::accept4(listen_fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!fd) {
            if (stopping_) return;
            continue;
        }
        std::lock_guard lock(mu_);
        if (threads_.size() >= kMaxConnections) continue;
        // Listed before the thread starts, so the destructor can cut off a client whose serve()
        // has not begun; hence serve() passes already_listed as true.
        open_fds_.push_back(fd.get());
        // serve() owns it from here (its Tracked closes it).
        threads_.emplace_back([this, client = fd.release()] { serve(client); });
    }
}

GuardProxy::Tracked::Tracked(GuardProxy& proxy, int fd, bool already_listed)
    : proxy_(proxy), fd_(fd) {
    // A failed connect gives -1: nothing is listed, and the destructor has nothing to undo.
    if (!fd_ || already_listed) return;
    std::lock_guard lock(proxy_.mu_);
    proxy_.open_fds_.push_back(fd_.get());
}

GuardProxy::Tracked::~Tracked() {
    if (!fd_) return;
    std::lock_guard lock(proxy_.mu_);
    ::shutdown(fd_.get(), SHUT_RDWR);
    // Out of the list before the descriptor closes (after this body), so the proxy's own
    // shutdown never reaches a number that was reused meanwhile.
    std::erase(proxy_.open_fds_, fd_.get());
}

void GuardProxy::refuse(int client, const std::string& host, const std::string& message) {
    {
        // The lock ends before the send, so a slow client does not hold up other connections.
        // After 50 entries a refusal still gets its 403 but is not recorded.
        std::lock_guard lock(mu_);
        if (refusals_.size() < 50) refusals_.push_back({text::lower_ascii(host), message});
    }
    send_all(
        client,
        "HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
            std::to_string(message.size()) + "\r\nConnection: close\r\n\r\n" + message);
}

int GuardProxy::connect_upstream(int client, const std::string& host, int port) {
    const HostCheck check = guard_.check_host(host);
    if (!check.ok) {
        refuse(client, host, check.message);
        return -1;
    }
    // Uses the addresses just checked, with no second lookup, and tries them in turn: three that
    // stay silent take 45 s before the 502.
    for (const NetAddress& a : check.addresses)
        if (const int fd = connect_to(a, port); fd >= 0) return fd;
    send_all(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return -1;
}

void GuardProxy::serve(int client_fd) {
    const Tracked client(*this, client_fd, true);
    const auto head = read_head(client.fd());
    if (!head) return;
    const auto target = parse_target(head->request_line());
    if (!target) {
        send_all(client.fd(),
                 "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return;
    }
    const Tracked upstream(*this, connect_upstream(client.fd(), target->host, target->port), false);
    // connect_upstream() has already sent the client a 403 or 502.
    if (upstream.fd() < 0) return;
    // A client may send tunnel bytes along with its CONNECT; they were read with the head, so
    // without this step they would be lost. For a plain request forwarded_head() carries them.
    const bool sent = target->tunnel
                          ? send_all(client.fd(), "HTTP/1.1 200 Connection Established\r\n\r\n") &&
                                (head->rest().empty() || send_all(upstream.fd(), head->rest()))
                          : send_all(upstream.fd(), forwarded_head(*head, *target));
    if (sent) relay(client.fd(), upstream.fd());
}

}  // namespace tv::web2local
