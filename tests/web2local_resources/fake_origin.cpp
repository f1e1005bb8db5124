/*
 * Runs a minimal HTTP server for the tests on its own threads. One thread accepts connections and
 * starts another for each, which reads one request, records its target, waits out the set delay,
 * sends the stored answer and closes. The mutex guards the answers, the request list and the
 * thread list, while the stop flag and the two concurrency counters are atomic. Stopping ends the
 * accept loop first and then joins the connection threads, so none outlives the object.
 */
#include "web2local_resources/fake_origin.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace tv::testing {

namespace {

// send may take only part of the bytes, so the loop drops what was sent and goes on. MSG_NOSIGNAL
// turns a closed peer into an error return; otherwise SIGPIPE would end the test program.
bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

FakeOrigin::FakeOrigin(const std::string& address) : address_(address) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) throw std::runtime_error("socket");
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Zeroed, so the port is 0 and bind lets the kernel choose a free one.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    if (::inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1)
        throw std::runtime_error("bad address " + address);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, 64) != 0)
        throw std::runtime_error(std::string("bind: ") + std::strerror(errno));
    // getsockname overwrites addr with the bound address, which is the only way to learn the
    // chosen port.
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, once the socket and port are set, because the thread uses the members at once.
    acceptor_ = std::thread([this] { accept_loop(); });
}

FakeOrigin::~FakeOrigin() {
    stop();
}

void FakeOrigin::stop() {
    // Only the first call does the work, so a test may stop the server itself and the destructor's
    // call then returns at once.
    if (stopping_.exchange(true)) return;
    ::shutdown(listen_fd_, SHUT_RDWR);
    // After this join no new entry can be added to threads_, so the swap below takes them all.
    if (acceptor_.joinable()) acceptor_.join();
    ::close(listen_fd_);
    std::vector<std::thread> threads;
    {
        // The list is moved out under the lock but joined without it: serve() needs mu_ to look up
        // its answer, and joining while holding it would deadlock.
        std::lock_guard lock(mu_);
        threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
}

std::string FakeOrigin::host() const {
    return address_ + ":" + std::to_string(port_);
}
std::string FakeOrigin::base() const {
    return "http://" + host();
}

void FakeOrigin::add(const std::string& path, OriginAnswer answer) {
    std::lock_guard lock(mu_);
    // Adding a path again replaces its answer.
    answers_[path] = std::move(answer);
}

std::vector<std::string> FakeOrigin::requests() const {
    std::lock_guard lock(mu_);
    return requests_;
}

std::size_t FakeOrigin::count(const std::string& path) const {
    std::size_t n = 0;
    // requests() takes the lock and returns a copy, so this method must not lock mu_ itself. The
    // match is exact, query included.
    for (const auto& r : requests())
        if (r == path) ++n;
    return n;
}

void FakeOrigin::accept_loop() {
    while (!stopping_) {
        // The 100 ms limit lets the loop look at the stop flag even when nobody connects.
        pollfd p{listen_fd_, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::lock_guard lock(mu_);
        // The new thread owns fd and closes it however serve() returns. Finished threads stay in
        // the list until stop() joins them.
        threads_.emplace_back([this, fd] {
            serve(fd);
            ::close(fd);
        });
    }
}

void FakeOrigin::serve(int fd) {
    std::string head;
    char buf[4096];
    // Reads up to the blank line that ends the headers. It gives up after 5 seconds of silence and
    // stops growing at about 64 KB.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0) return;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return;
        head.append(buf, static_cast<std::size_t>(n));
    }
    // The target lies between the first two spaces: "GET /a.png?x=1 HTTP/1.1" gives "/a.png?x=1".
    auto sp1 = head.find(' ');
    auto sp2 = head.find(' ', sp1 + 1);
    if (sp1 == std::string::npos || sp2 == std::string::npos) return;
    std::string target = head.substr(sp1 + 1, sp2 - sp1 - 1);
    OriginAnswer answer;
    answer.status = 404;
    answer.body = "not found";
    {
        std::lock_guard lock(mu_);
        requests_.push_back(target);
        auto it = answers_.find(target);
        // With no entry for the full target, the path without its query is tried, so "/a.png" also
        // answers "/a.png?x=1".
        if (it == answers_.end()) it = answers_.find(target.substr(0, target.find('?')));
        // The answer is copied, so the lock is free during the delay and the sending and other
        // requests can overlap.
        if (it != answers_.end()) answer = it->second;
    }
    int now = ++at_once_;
    // Raises the maximum without a lock. If another thread stores 4 while this one tries to put 3
    // over 2, the exchange fails, seen becomes 4 and the loop ends.
    for (int seen = most_at_once_; now > seen && !most_at_once_.compare_exchange_weak(seen, now);) {
    }
    // Sleeping in 20 ms steps lets stop() cut a long delay short; a 300 ms delay takes 15 steps.
    for (auto waited = std::chrono::milliseconds(0); waited < answer.delay && !stopping_;
         waited += std::chrono::milliseconds(20))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // A streamed body announces no length: like a server that does not say, it runs until
    // the connection ends, so only the client's own cap can stop it.
    std::string out = "HTTP/1.1 " + std::to_string(answer.status) +
                      " X\r\nContent-Type: " + answer.type + "\r\nConnection: close\r\n";
    if (!answer.stream_bytes)
        out += "Content-Length: " + std::to_string(answer.body.size()) + "\r\n";
    if (!answer.location.empty()) out += "Location: " + answer.location + "\r\n";
    out += "\r\n";
    if (send_all(fd, out)) {
        if (answer.stream_bytes) {
            // One block is reused for the whole body, and the last piece is trimmed to what
            // remains: 100 KB goes out as 64 and 36.
            std::string piece(64 * 1024, 'x');
            for (std::size_t sent = 0; sent < answer.stream_bytes && !stopping_;
                 sent += piece.size())
                if (!send_all(fd,
                              piece.substr(0, std::min(piece.size(), answer.stream_bytes - sent))))
                    break;
        } else {
            send_all(fd, answer.body);
        }
    }
    // Nothing returns between the increment and this line, so the count drops even when sending
    // failed.
    --at_once_;
}

}  // namespace tv::testing
