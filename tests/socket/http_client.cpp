/*
 * Sends requests to a server on loopback in two ways and collects what comes back. The libcurl
 * path sets up one easy handle anew for each fetch, and callbacks fill a Reply while the transfer
 * runs. The raw path drives a socket directly, optionally through OpenSSL, and read_reply cuts
 * single responses out of its byte stream. Bytes read beyond one response wait in the connection's
 * pending buffer for the next read_reply. The raw reads and writes turn their limit into one fixed
 * deadline, so retries and interrupted waits do not extend it.
 */
#include "socket/http_client.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include <openssl/ssl.h>

namespace tv::sockettest {
namespace {

// Folds only A to Z, so the result does not depend on the locale; that suffices for header names,
// which are ASCII.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// Line endings are dropped only at the back: curl hands on_header each line with its CR LF still
// attached.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() &&
           (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// curl treats any return other than the number of bytes offered as a write error and fails the
// transfer.
size_t on_body(char* data, size_t size, size_t n, void* user) {
    static_cast<std::string*>(user)->append(data, size * n);
    return size * n;
}

size_t on_header(char* data, size_t size, size_t n, void* user) {
    auto* headers = static_cast<std::vector<std::pair<std::string, std::string>>*>(user);
    std::string_view line(data, size * n);
    // A new status line starts a new response (after an interim one).
    if (line.starts_with("HTTP/")) {
        headers->clear();
        return size * n;
    }
    // The blank line that ends the headers has no colon and is passed over here.
    auto colon = line.find(':');
    if (colon != std::string_view::npos)
        headers->emplace_back(std::string(trim(line.substr(0, colon))),
                              std::string(trim(line.substr(colon + 1))));
    return size * n;
}

// Lives for one fetch, so the cap in on_read counts per request and not per client.
struct PostSource {
    curl_off_t sent = 0;
};

size_t on_read(char* buf, size_t size, size_t n, void* user) {
    auto* src = static_cast<PostSource*>(user);
    // Returning 0 would tell curl that the body is finished; the abort code makes the transfer
    // fail visibly instead. With the cap at 16 MiB, a declared size of 10 MiB + 1 can still be
    // sent whole.
    if (src->sent >= kMaxPostBytes) return CURL_READFUNC_ABORT;
    const size_t len = std::min<size_t>(size * n, static_cast<size_t>(kMaxPostBytes - src->sent));
    std::memset(buf, 0, len);
    src->sent += static_cast<curl_off_t>(len);
    return len;
}

// Global set-up must be finished before the first easy handle is made, and call_once keeps clients
// constructed on several threads from racing on it.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

using Clock = std::chrono::steady_clock;

// Never negative, because poll takes a negative timeout as "wait forever". A deadline already
// passed gives 0, which still checks the socket once without waiting.
int remaining_ms(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Waits for the socket to become readable (or writable); false on timeout.
bool wait_readable(int fd, Clock::time_point deadline, short events = POLLIN) {
    pollfd p{fd, events, 0};
    while (true) {
        int r = ::poll(&p, 1, remaining_ms(deadline));
        // Also true for a hang-up or a socket error, which poll reports unasked; the read or write
        // that follows then finds out which.
        if (r > 0) return true;
        if (r == 0) return false;
        if (errno != EINTR) return false;
    }
}

// Starting at the first CR LF skips the status line. The head carries no CR LF after its last
// header, so a missing one means the line runs to the end. For "HTTP/1.1 200 OK\r\nA: b" the first
// break is at 15, the line spans 17 to 21, and the loop then stops. The first match wins.
std::optional<std::string> find_header(std::string_view head, std::string_view name) {
    std::size_t pos = head.find("\r\n");
    while (pos != std::string_view::npos && pos + 2 < head.size()) {
        pos += 2;
        auto end = head.find("\r\n", pos);
        if (end == std::string_view::npos) end = head.size();
        auto line = head.substr(pos, end - pos);
        auto colon = line.find(':');
        if (colon != std::string_view::npos && iequals(trim(line.substr(0, colon)), name))
            return std::string(trim(line.substr(colon + 1)));
        pos = end;
    }
    return std::nullopt;
}

}  // namespace

// ---- Reply ----

std::optional<std::string> Reply::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (iequals(k, name)) return v;
    return std::nullopt;
}

std::vector<std::string> Reply::all(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& [k, v] : headers)
        if (iequals(k, name)) out.push_back(v);
    return out;
}

// ---- HttpClient ----

HttpClient::HttpClient() {
    global_init();
    h_ = curl_easy_init();
    if (!h_) throw std::runtime_error("curl_easy_init failed");
}

HttpClient::~HttpClient() {
    curl_easy_cleanup(h_);
}

Reply HttpClient::fetch(const std::string& url, const RequestOptions& opt) {
    Reply r;
    // Stays empty when curl has no detailed message; the generic text for the code is used then.
    char err[CURL_ERROR_SIZE] = {};
    curl_slist* headers = nullptr;
    // curl keeps only the pointer to this list and to the resolve list, so both must live until
    // the transfer is over and are freed after it.
    for (const auto& h : opt.headers) headers = curl_slist_append(headers, h.c_str());
    curl_slist* resolve = nullptr;
    for (const auto& e : opt.resolve) resolve = curl_slist_append(resolve, e.c_str());

    // Options left from an earlier request on this handle must not carry over; the
    // connection cache survives the reset.
    curl_easy_reset(h_);
    curl_easy_setopt(h_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h_, CURLOPT_TIMEOUT, static_cast<long>(opt.timeout.count()));
    curl_easy_setopt(h_, CURLOPT_CONNECTTIMEOUT, 10L);
    curl_easy_setopt(h_, CURLOPT_ERRORBUFFER, err);
    curl_easy_setopt(h_, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h_, CURLOPT_WRITEDATA, &r.body);
    curl_easy_setopt(h_, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h_, CURLOPT_HEADERDATA, &r.headers);
    curl_easy_setopt(h_, CURLOPT_PROXY, "");  // a proxy setting of the shell must not apply
    curl_easy_setopt(h_, CURLOPT_NOPROXY, "*");
    if (headers) curl_easy_setopt(h_, CURLOPT_HTTPHEADER, headers);
    if (resolve) curl_easy_setopt(h_, CURLOPT_RESOLVE, resolve);
    curl_easy_setopt(h_, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h_, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!opt.ca_file.empty()) {
        curl_easy_setopt(h_, CURLOPT_CAINFO, opt.ca_file.c_str());
        // Switches off curl's default certificate directory, so that only the given file decides
        // what is trusted.
        curl_easy_setopt(h_, CURLOPT_CAPATH, nullptr);
    }
    curl_easy_setopt(h_, CURLOPT_SSLVERSION, opt.ssl_version);
    if (!opt.cipher_list.empty())
        curl_easy_setopt(h_, CURLOPT_SSL_CIPHER_LIST, opt.cipher_list.c_str());

    // Declared outside the branch because curl reads through its address during curl_easy_perform.
    PostSource source;
    if (opt.post_size) {
        curl_easy_setopt(h_, CURLOPT_POST, 1L);
        curl_easy_setopt(h_, CURLOPT_POSTFIELDSIZE_LARGE, *opt.post_size);
        curl_easy_setopt(h_, CURLOPT_READFUNCTION, on_read);
        curl_easy_setopt(h_, CURLOPT_READDATA, &source);
        // Give the server time to answer before curl starts sending the body.
        curl_easy_setopt(h_, CURLOPT_EXPECT_100_TIMEOUT_MS, 10000L);
    }

    r.code = curl_easy_perform(h_);
    if (r.code != CURLE_OK) r.error = err[0] ? err : curl_easy_strerror(r.code);
    // Read even after a failed transfer: the status stays 0 if no response arrived, and is set if
    // the server answered before the failure.
    curl_easy_getinfo(h_, CURLINFO_RESPONSE_CODE, &r.status);
    curl_easy_getinfo(h_, CURLINFO_NUM_CONNECTS, &r.new_connections);
    curl_easy_getinfo(h_, CURLINFO_LOCAL_PORT, &r.local_port);
    curl_slist_free_all(headers);
    curl_slist_free_all(resolve);
    return r;
}

std::string http_url(int port, std::string_view path) {
    return "http://127.0.0.1:" + std::to_string(port) + std::string(path);
}

std::string https_url(int port, std::string_view path, std::string_view host) {
    return "https://" + std::string(host) + ":" + std::to_string(port) + std::string(path);
}

std::string localhost_to_loopback(int port) {
    return "localhost:" + std::to_string(port) + ":127.0.0.1";
}

// ---- RawConnection ----

RawConnection::RawConnection(int port, const char* source) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    if (source) {
        // The port is left at 0, so the system picks a free one and only the address is fixed.
        sockaddr_in from{};
        from.sin_family = AF_INET;
        if (::inet_pton(AF_INET, source, &from.sin_addr) != 1 ||
            ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
            ::close(fd);
            return;
        }
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return;
    }
    fd_ = fd;
}

RawConnection::~RawConnection() {
    close();
}

// Can be called repeatedly, and the destructor relies on that. SSL_free leaves the descriptor
// open, since SSL_set_fd does not hand over its ownership, so it is closed separately.
void RawConnection::close() {
    if (ssl_) SSL_free(ssl_);
    if (ctx_) SSL_CTX_free(ctx_);
    ssl_ = nullptr;
    ctx_ = nullptr;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

// Works once per connection. A failed handshake leaves the socket open, and closing it is up to
// the caller, as connect_raw does.
bool RawConnection::start_tls(std::chrono::milliseconds limit) {
    if (fd_ < 0 || ssl_) return false;
    ctx_ = SSL_CTX_new(TLS_client_method());
    if (!ctx_) return false;
    ssl_ = SSL_new(ctx_);
    if (!ssl_ || SSL_set_fd(ssl_, fd_) != 1) return false;
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    // The socket is non-blocking from here on, so SSL_connect returns with what it is waiting for
    // and the deadline can be enforced by poll. Later TLS reads and writes depend on this mode
    // too.
    const auto deadline = Clock::now() + limit;
    while (true) {
        const int r = SSL_connect(ssl_);
        if (r == 1) return true;
        const int err = SSL_get_error(ssl_, r);
        if (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) return false;
        if (!wait_readable(fd_, deadline, err == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT))
            return false;
    }
}

long RawConnection::read_some(char* buf, std::size_t size, Clock::time_point deadline) {
    if (fd_ < 0) return 0;
    while (true) {
        // A plain socket stays in blocking mode, hence the poll first and MSG_DONTWAIT on the call
        // itself.
        if (!ssl_) {
            if (!wait_readable(fd_, deadline)) return -1;
            ssize_t n = ::recv(fd_, buf, size, MSG_DONTWAIT);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            return n < 0 ? 0 : static_cast<long>(n);
        }
        // Tried before any poll: OpenSSL may already hold decrypted bytes, which poll on the
        // socket would not show. The size is capped because SSL_read takes an int.
        const int n = SSL_read(ssl_, buf, static_cast<int>(std::min<std::size_t>(size, 1 << 20)));
        if (n > 0) return n;
        const int err = SSL_get_error(ssl_, n);
        // TLS may need to write in order to read, or the reverse, so the wait follows what OpenSSL
        // asked for.
        if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
            if (!wait_readable(fd_, deadline, err == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT))
                return -1;
            continue;
        }
        return 0;
    }
}

bool RawConnection::send_all(std::string_view data, std::chrono::milliseconds limit) {
    if (fd_ < 0) return false;
    const auto deadline = Clock::now() + limit;
    while (!data.empty()) {
        short want = POLLOUT;
        if (ssl_) {
            const int n = SSL_write(ssl_, data.data(),
                                    static_cast<int>(std::min<std::size_t>(data.size(), 1 << 20)));
            if (n > 0) {
                data.remove_prefix(static_cast<std::size_t>(n));
                continue;
            }
            // data is left untouched here, so the retry passes the same buffer and length, as
            // OpenSSL requires after an unfinished write.
            const int err = SSL_get_error(ssl_, n);
            if (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) return false;
            want = err == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT;
        }
        pollfd p{fd_, want, 0};
        int pr = ::poll(&p, 1, remaining_ms(deadline));
        if (pr == 0) return false;
        if (pr < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // Under TLS the poll only waited for the socket; SSL_write at the top of the loop does the
        // sending.
        if (ssl_) continue;
        // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE would
        // end the test process.
        ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// max is checked before each read, so the result can exceed it by up to one buffer less a byte.
// Bytes left in pending() are not included.
std::string RawConnection::read_until_close(std::chrono::milliseconds limit, std::size_t max) {
    std::string out;
    const auto deadline = Clock::now() + limit;
    char buf[16384];
    while (out.size() < max) {
        const long n = read_some(buf, sizeof buf, deadline);
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

// A connection that was never made, or was closed on this side, counts as closed. Arriving data
// does not extend the limit.
bool RawConnection::closed_by_peer(std::chrono::milliseconds limit) {
    if (fd_ < 0) return true;
    const auto deadline = Clock::now() + limit;
    char buf[16384];
    while (true) {
        const long n = read_some(buf, sizeof buf, deadline);
        if (n < 0) return false;
        if (n == 0) return true;
    }
}

// ---- raw replies ----

std::optional<std::string> RawReply::header(std::string_view name) const {
    return find_header(head, name);
}

RawConnection connect_raw(int port, bool tls) {
    RawConnection c(port);
    // Closing after a failed handshake lets connected() answer for both the TCP connection and
    // TLS.
    if (tls && c.connected() && !c.start_tls()) c.close();
    return c;
}

std::optional<RawReply> read_reply(RawConnection& c, std::chrono::milliseconds limit) {
    if (!c.connected()) return std::nullopt;
    const auto deadline = Clock::now() + limit;
    // Starts with what the last call read too far; with pipelined requests the whole next response
    // may already be there, and no read is needed.
    std::string data = std::exchange(c.pending(), {});
    char buf[16384];
    auto fill = [&]() {
        const long n = c.read_some(buf, sizeof buf, deadline);
        if (n <= 0) return false;
        data.append(buf, static_cast<std::size_t>(n));
        return true;
    };
    std::size_t head_end;
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
        // Gives up on a stream that passes 1 MiB without a blank line.
        if (data.size() > (1u << 20) || !fill()) return std::nullopt;
    }
    RawReply r;
    r.head = data.substr(0, head_end);
    // "HTTP/1.1 413 Payload Too Large"
    auto sp = r.head.find(' ');
    if (!r.head.starts_with("HTTP/") || sp == std::string::npos) return std::nullopt;
    // Parsing stops at the first non-digit: in the line above the space is at 8, so digits are
    // read from 9 and give 413. Without digits the status stays 0.
    std::from_chars(r.head.data() + sp + 1, r.head.data() + r.head.size(), r.status);
    // Without a Content-Length the body is taken as empty, and whatever follows the headers goes
    // to pending().
    std::size_t length = 0;
    if (auto cl = r.header("Content-Length"))
        std::from_chars(cl->data(), cl->data() + cl->size(), length);
    const std::size_t body_start = head_end + 4;
    while (data.size() - body_start < length) {
        // If the peer closes or time runs out in mid-body, the reply is still returned with the
        // part that came.
        if (!fill()) break;
    }
    r.body = data.substr(body_start, length);
    if (data.size() > body_start + length) c.pending() = data.substr(body_start + length);
    return r;
}

// The half-second pace comes from the wait in read_reply. A failed send is ignored, because the
// server may have answered before it stopped reading. The limit is checked between rounds, so the
// last round may run past it.
std::optional<RawReply> dribble_until_reply(RawConnection& c, std::chrono::milliseconds limit) {
    std::optional<RawReply> r;
    const auto start = std::chrono::steady_clock::now();
    while (!r && std::chrono::steady_clock::now() - start < limit) {
        (void)c.send_all(" ");
        r = read_reply(c, 500ms);
    }
    return r;
}

}  // namespace tv::sockettest
