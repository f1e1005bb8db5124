#pragma once
// Clients for the socket tests: libcurl for well-formed requests (one easy handle keeps its
// connection between requests), raw sockets for what no proper client would send.
#include <curl/curl.h>
#include <openssl/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tv::sockettest {

using namespace std::chrono_literals;

struct Reply {
    CURLcode code = CURLE_OK;
    std::string error;  // curl's error text when code is not CURLE_OK
    long status = 0;
    // Headers of the final response (an interim 100 Continue is dropped), in order.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    long new_connections = 0;  // connections curl had to open for this request
    long local_port = 0;

    bool ok() const { return code == CURLE_OK; }
    // The first header of that name (case-insensitive).
    std::optional<std::string> header(std::string_view name) const;
    std::vector<std::string> all(std::string_view name) const;
};

struct RequestOptions {
    std::vector<std::string> headers;
    // PEM file of the certificate(s) to trust; verification is always on for HTTPS.
    std::string ca_file;
    long ssl_version = CURL_SSLVERSION_DEFAULT;
    std::string cipher_list;
    // "host:port:address" entries, so a name such as localhost is checked against the
    // certificate while the connection goes to 127.0.0.1.
    std::vector<std::string> resolve;
    std::chrono::seconds timeout = 20s;
    // When set, a POST declaring this body size; the body is zero bytes made up as curl
    // asks for them, at most kMaxPostBytes, so an unanswered upload ends by itself.
    std::optional<curl_off_t> post_size;
};

inline constexpr curl_off_t kMaxPostBytes = 16 << 20;

// One curl easy handle. Requests made through the same client reuse its connection when
// the server keeps it open.
class HttpClient {
  public:
    HttpClient();
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    Reply fetch(const std::string& url, const RequestOptions& opt = {});

  private:
    CURL* h_;
};

std::string http_url(int port, std::string_view path = "/");
std::string https_url(int port, std::string_view path = "/", std::string_view host = "localhost");
// The resolve entry that sends localhost:port to 127.0.0.1.
std::string localhost_to_loopback(int port);

// A raw TCP connection to 127.0.0.1:port, from source (another loopback address such as
// 127.0.0.2) when given; after start_tls() every byte goes through TLS. Every wait is
// bounded.
class RawConnection {
  public:
    explicit RawConnection(int port, const char* source = nullptr);
    ~RawConnection();
    RawConnection(RawConnection&& o) noexcept
        : fd_(std::exchange(o.fd_, -1)),
          ctx_(std::exchange(o.ctx_, nullptr)),
          ssl_(std::exchange(o.ssl_, nullptr)),
          pending_(std::move(o.pending_)) {}
    RawConnection& operator=(RawConnection&&) = delete;
    RawConnection(const RawConnection&) = delete;

    bool connected() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // Completes a TLS handshake (the server's certificate is not checked: these tests are
    // about what the listener does with the bytes); false when it fails or takes too long.
    bool start_tls(std::chrono::milliseconds limit = 10s);
    // Reads what arrives within the limit into buf: the byte count, 0 when the peer closed
    // (or reset) the connection, -1 when nothing came in time.
    long read_some(char* buf, std::size_t size, std::chrono::steady_clock::time_point deadline);
    // Sends as much of data as the peer takes; false when it stopped taking it (closed or
    // reset), which the caller may expect.
    bool send_all(std::string_view data, std::chrono::milliseconds limit = 10s);
    // Reads until the peer closes, the limit passes or max bytes arrived.
    std::string read_until_close(std::chrono::milliseconds limit = 10s, std::size_t max = 1 << 20);
    // True when the peer closed (or reset) the connection within the limit; data that
    // arrives first is dropped.
    bool closed_by_peer(std::chrono::milliseconds limit = 10s);
    void close();
    // Bytes read past the end of the last reply (the start of the next one).
    std::string& pending() { return pending_; }

  private:
    int fd_ = -1;
    SSL_CTX* ctx_ = nullptr;
    SSL* ssl_ = nullptr;
    std::string pending_;
};

// A raw connection to the plain listener on port, or with its TLS handshake done when tls
// (closed when the handshake fails).
RawConnection connect_raw(int port, bool tls);

// One HTTP response read from a raw byte stream.
struct RawReply {
    int status = 0;
    std::string head;  // status line and headers
    std::string body;
    std::optional<std::string> header(std::string_view name) const;
};

// Reads one response (headers, then Content-Length bytes of body) within the limit.
std::optional<RawReply> read_reply(RawConnection& c, std::chrono::milliseconds limit = 10s);
// Sends a space every half second until a reply comes or the limit passes: a body far
// slower than any minimum rate. The reply, or nullopt when none came.
std::optional<RawReply> dribble_until_reply(RawConnection& c,
                                            std::chrono::milliseconds limit = 15s);

}  // namespace tv::sockettest
