#pragma once
// A socket that stands between the peer and the server library and watches every request
// with a second HTTP parser, handing the library only what it should see.
// - A request whose body is over the limit is answered 413 with the JSON envelope before
//   the body is read; the library alone would only drop the connection. File uploads
//   (multipart/form-data) may be large; every other body is read whole and parsed as JSON
//   or form fields, so it has a much smaller limit.
// - It bounds how long a request may take to arrive: its headers within the header timeout
//   (which also ends idle connections), its body at a minimum average rate once a grace
//   period has passed (else 408). The library's own read timer covers the whole request,
//   body included, so it has to be long. Both bounds are checked by one ticker per
//   connection, once a second while a read waits, rather than a timer set and cancelled
//   for every request.
// - The library holds each body whole in memory until its handler is done. A large upload
//   therefore never reaches it: its body goes to a spool file as it arrives, and the
//   library gets the request's headers with an empty body and a token naming the file
//   (see spool_registry.hpp). Headers are held back until they are complete, so that the
//   choice can be made before the library sees any of them. Smaller uploads stay in
//   memory and share a memory budget: one whose bytes would pass it is answered 503 and
//   its connection ends. Spooled bodies count against the disk instead: one is refused
//   (503) when the spool folder's file system has less room than its declared length,
//   those of the other spooled uploads under way and a margin, or runs out while it is
//   written.
// One template serves both listeners: over plain TCP, and over the library's TLS stream,
// where it reads the decrypted bytes and writes its refusals through the encryption.
// Included by server.cpp only.
#include <http_parser.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <restinio/all.hpp>
#include <restinio/tls.hpp>

#include "http/spool_file.hpp"
#include "http/spool_head.hpp"
#include "http/spool_registry.hpp"

namespace tv::http {

// The last header of a response whose body follows from a file with sendfile(2) on a plain
// connection. It never leaves the server: the socket drops it and holds the headers back
// (MSG_MORE) so that they go out in the same segments as the file's first bytes, rather
// than as a small packet of their own that the peer must take and acknowledge separately.
inline constexpr std::string_view kFileFollowsHeader = "X-Tessivar-File-Follows";

// The limits both listeners share, and the upload bytes held by all their connections.
struct SocketLimits {
    // Set once before the listeners open.
    static inline std::atomic<std::uint64_t> max_body{1ull << 30};      // uploads
    static inline std::atomic<std::uint64_t> max_data_body{10u << 20};  // everything else
    // From the start of waiting for a request until its headers are complete.
    static inline std::atomic<int> header_timeout_seconds{60};
    // A body may take this long before its rate counts...
    static inline std::atomic<int> body_grace_seconds{10};
    // ...and must then have arrived at this many bytes per second after the grace.
    static inline std::atomic<std::uint64_t> body_min_rate{1024};
    // Bytes of upload bodies all connections together may hold in memory at once.
    static inline std::atomic<std::uint64_t> upload_budget{2ull << 30};
    // Uploads declaring more than this (or chunked ones) are spooled to disk.
    static inline std::atomic<std::uint64_t> spool_from{256u << 10};
    // Room a spooled upload must leave on the spool folder's file system.
    static constexpr std::uint64_t kDiskMargin = 64u << 20;

    // Where uploads are spooled; empty: every upload is held in memory.
    static std::filesystem::path spool_folder() {
        std::lock_guard lock(spool_mu_);
        return spool_folder_;
    }
    static void set_spool_folder(std::filesystem::path folder) {
        std::lock_guard lock(spool_mu_);
        spool_folder_ = std::move(folder);
    }

    // Upload bytes held by all connections now.
    static std::uint64_t uploads_held() { return held_.load(); }

    // Takes bytes from the budget into reserved; false when they do not fit.
    static bool reserve(std::uint64_t& reserved, std::uint64_t bytes) {
        std::uint64_t now = held_.load();
        do {
            if (bytes > upload_budget.load() || now > upload_budget.load() - bytes) return false;
        } while (!held_.compare_exchange_weak(now, now + bytes));
        reserved += bytes;
        return true;
    }
    static void release(std::uint64_t& bytes) {
        held_ -= bytes;
        bytes = 0;
    }

    // Body bytes that spooled uploads under way have declared: the disk must keep room
    // for them too. Held from the headers until the body is complete or abandoned.
    class DiskClaim {
      public:
        DiskClaim() = default;
        explicit DiskClaim(std::uint64_t bytes) : bytes_(bytes) { claimed_ += bytes; }
        DiskClaim(DiskClaim&& o) noexcept : bytes_(std::exchange(o.bytes_, 0)) {}
        DiskClaim& operator=(DiskClaim&& o) noexcept {
            claimed_ -= bytes_;
            bytes_ = std::exchange(o.bytes_, 0);
            return *this;
        }
        ~DiskClaim() { claimed_ -= bytes_; }
        // What all claims hold now.
        static std::uint64_t total() { return claimed_.load(); }

      private:
        std::uint64_t bytes_ = 0;
        static inline std::atomic<std::uint64_t> claimed_{0};
    };

  private:
    static inline std::atomic<std::uint64_t> held_{0};
    static inline std::mutex spool_mu_;
    static inline std::filesystem::path spool_folder_;
};

template <typename Base>
class LimitedStream : public Base, private SocketLimits {
    using Clock = std::chrono::steady_clock;

  public:
    // The arguments after the I/O context are the underlying stream's (a TLS context).
    template <typename... Args>
    explicit LimitedStream(asio::io_context& io, Args&&... args)
        : Base(io, std::forward<Args>(args)...), timer_(io) {
        reset();
    }
    // Sockets are moved only before their first read, while no tick is pending and nothing
    // is buffered.
    LimitedStream(LimitedStream&& other) noexcept
        : Base(std::move(other)),
          timer_(std::move(other.timer_)),
          parser_(other.parser_),
          state_(std::move(other.state_)),
          tokens_(std::move(other.tokens_)) {
        other.state_.reserved = 0;
    }
    LimitedStream& operator=(LimitedStream&& other) noexcept {
        release(state_.reserved);
        drop_unclaimed();
        Base::operator=(std::move(other));
        timer_ = std::move(other.timer_);
        parser_ = other.parser_;
        state_ = std::move(other.state_);
        tokens_ = std::move(other.tokens_);
        other.state_.reserved = 0;
        return *this;
    }
    ~LimitedStream() {
        *alive_ = false;
        release(state_.reserved);
        drop_unclaimed();
    }
    LimitedStream(const LimitedStream&) = delete;
    LimitedStream& operator=(const LimitedStream&) = delete;

    // Starts the header deadline before the first read: on TLS it then covers the
    // handshake too, so a connection that never completes one is closed all the same.
    template <typename Executor>
    void start_header_deadline(Executor ex) {
        start_header_clock();
        if (!ticking_) tick(ex);
    }

    // The library's read: bytes already passed by the watch come first (completed through
    // the executor, never inside this call); otherwise the peer is read until the watch
    // passes something on.
    template <typename MutableBuffers, typename Handler>
    void async_read_some(const MutableBuffers& buffers, Handler&& handler) {
        auto ex = asio::get_associated_executor(handler, this->get_executor());
        if (!state_.off) {
            if (state_.awaiting_headers) start_header_clock();
            if (!ticking_ && (state_.awaiting_headers || state_.in_body)) tick(ex);
        }
        if (out_pos_ < out_.size()) {
            const std::size_t n = take(buffers);
            asio::post(ex, [h = std::forward<Handler>(handler), n]() mutable {
                h(asio::error_code{}, n);
            });
            return;
        }
        read_peer(buffers, std::forward<Handler>(handler), ex);
    }

    // The library's writes go straight to the peer, but for the headers of a response
    // whose file follows with sendfile (marked with kFileFollowsHeader, so they end the
    // write), which are sent without their marker and held back for the file.
    template <typename ConstBuffers, typename Handler>
    void async_write_some(const ConstBuffers& buffers, Handler&& handler) {
        if constexpr (std::is_same_v<Base, asio::ip::tcp::socket>) {
            Parts parts;
            std::string_view last;
            bool fits = true;
            for (auto it = asio::buffer_sequence_begin(buffers);
                 fits && it != asio::buffer_sequence_end(buffers); ++it) {
                const asio::const_buffer b(*it);
                if (b.size() == 0) continue;
                last = std::string_view(static_cast<const char*>(b.data()), b.size());
                fits = parts.add(last);
            }
            if (fits && !last.empty()) {
                if (const auto keep = file_follows_head(last)) {
                    parts.cut_last_to(last.size() - *keep);
                    if (parts.add("\r\n")) {
                        write_head_then_file(parts, std::forward<Handler>(handler));
                        return;
                    }
                }
            }
        }
        Base::async_write_some(buffers, std::forward<Handler>(handler));
    }

  private:
    // What one write sends: the library's buffers, one of them shortened.
    struct Parts {
        static constexpr std::size_t kMax = 16;
        std::array<iovec, kMax> iov{};
        std::size_t count = 0;
        std::size_t whole = 0;  // bytes the library asked to write
        std::size_t sent = 0;   // bytes that go out in their place

        bool add(std::string_view bytes) {
            if (count == kMax) return false;
            iov[count++] = {const_cast<char*>(bytes.data()), bytes.size()};
            whole += bytes.size();
            sent += bytes.size();
            return true;
        }
        void cut_last_to(std::size_t dropped) {
            iov[count - 1].iov_len -= dropped;
            sent -= dropped;
        }
        std::string joined() const {
            std::string out;
            out.reserve(sent);
            for (std::size_t i = 0; i < count; ++i)
                out.append(static_cast<const char*>(iov[i].iov_base), iov[i].iov_len);
            return out;
        }
    };

    // The length of a marked header block before its marker line, or nothing.
    static std::optional<std::size_t> file_follows_head(std::string_view head) {
        constexpr std::size_t kMarker = kFileFollowsHeader.size();
        // "\r\n<marker>: 1\r\n\r\n"
        if (head.size() < kMarker + 9 || head.substr(head.size() - 7) != ": 1\r\n\r\n") {
            return std::nullopt;
        }
        const std::size_t at = head.size() - 7 - kMarker;
        if (head.substr(at, kMarker) != kFileFollowsHeader || head.substr(at - 2, 2) != "\r\n") {
            return std::nullopt;
        }
        return at;
    }

    template <typename Handler>
    void write_head_then_file(Parts& parts, Handler&& handler) {
        auto ex = asio::get_associated_executor(handler, this->get_executor());
        const std::size_t whole = parts.whole;
        msghdr msg{};
        msg.msg_iov = parts.iov.data();
        msg.msg_iovlen = parts.count;
        // The file's first bytes, sent next, take these along.
        const ssize_t n =
            ::sendmsg(Base::native_handle(), &msg, MSG_MORE | MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n == static_cast<ssize_t>(parts.sent)) {
            asio::post(ex, [h = std::forward<Handler>(handler), whole]() mutable {
                h(asio::error_code{}, whole);
            });
            return;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            const asio::error_code ec(errno, asio::error::get_system_category());
            asio::post(ex, [h = std::forward<Handler>(handler), ec]() mutable { h(ec, 0); });
            return;
        }
        // The peer's window is full: the rest goes the ordinary way.
        auto rest = std::make_shared<std::string>(parts.joined());
        rest->erase(0, n > 0 ? static_cast<std::size_t>(n) : 0);
        asio::async_write(
            static_cast<Base&>(*this), asio::buffer(*rest),
            asio::bind_executor(ex, [rest, whole, h = std::forward<Handler>(handler)](
                                        const asio::error_code& ec, std::size_t) mutable {
                h(ec, ec ? 0 : whole);
            }));
    }

    static constexpr const char* kTooLarge =
        "HTTP/1.1 413 Payload Too Large\r\n|"
        R"({"success":false,"message":"上传内容过大，超过服务器允许的大小"})";
    static constexpr const char* kDataTooLarge =
        "HTTP/1.1 413 Payload Too Large\r\n|"
        R"({"success":false,"message":"提交的数据过大，超过服务器允许的大小"})";
    static constexpr const char* kBusy =
        "HTTP/1.1 503 Service Unavailable\r\nRetry-After: 30\r\n|"
        R"({"success":false,"message":"服务器正在接收其他上传的文件，请稍后再试"})";
    static constexpr const char* kNoRoom =
        "HTTP/1.1 503 Service Unavailable\r\nRetry-After: 60\r\n|"
        R"({"success":false,"message":"服务器磁盘空间不足，暂时无法接收上传的文件"})";
    static constexpr const char* kMalformed =
        "HTTP/1.1 400 Bad Request\r\n|"
        R"({"success":false,"message":"无效的请求数据"})";
    static constexpr const char* kTooSlow =
        "HTTP/1.1 408 Request Timeout\r\n|"
        R"({"success":false,"message":"请求数据发送过慢，连接已超时"})";

    // Reads from the peer while spooling: larger than the library's buffer.
    static constexpr std::size_t kSpoolRead = 256u << 10;

    // Where the bytes of the request being watched go.
    enum class Phase {
        head,   // held back until the headers are complete
        pass,   // to the library as they are
        spool,  // the body, de-chunked, to the spool file
    };
    enum class Event { none, headers, message };

    struct State {
        std::uint64_t body = 0;
        std::uint64_t limit = 0;        // of the body being read
        bool upload = false;            // a multipart body, with the larger limit
        const char* refused = nullptr;  // the refusal to answer with
        std::uint64_t reserved = 0;     // of the upload budget, held until the next request
        bool off = false;  // the watch gave up (parse error, upgrade): the library decides
        bool awaiting_headers = true;
        bool in_body = false;
        // Running from the first read (or handshake) that waits for a request's headers.
        bool header_clock = false;
        Clock::time_point header_start{};
        Clock::time_point body_start{};
        // The header being read: whether its name is Content-Type, and that value.
        std::string field;
        bool field_done = false;
        std::string content_type;
        bool token_header = false;        // the client sent a header of the spool token's name
        Event event = Event::none;        // where the parser paused
        std::unique_ptr<SpoolFile> file;  // the body's spool file while it is spooled
        DiskClaim disk;                   // its declared length, until it is complete
    };

    void start_header_clock() {
        if (state_.header_clock) return;
        state_.header_clock = true;
        state_.header_start = Clock::now();
    }

    // Bytes the body must have reached by now.
    std::uint64_t body_due(Clock::time_point now) const {
        const auto grace = std::chrono::seconds(body_grace_seconds.load());
        const auto late = now - state_.body_start - grace;
        if (late <= Clock::duration::zero()) return 0;
        return static_cast<std::uint64_t>(std::chrono::duration<double>(late).count() *
                                          static_cast<double>(body_min_rate.load()));
    }

    // Once a second while a read waits: ends a connection whose headers are overdue
    // (shutting it wakes the pending read with end-of-file), answers 408 to a body behind
    // its due amount. Stops while the handler has the request; the next read restarts it.
    template <typename Executor>
    void tick(Executor ex) {
        ticking_ = true;
        timer_.expires_after(std::chrono::seconds(1));
        timer_.async_wait(
            asio::bind_executor(ex, [this, ex, alive = alive_](const asio::error_code& ec) {
                if (ec || !*alive) return;  // the socket is gone
                ticking_ = false;
                if (state_.off) return;
                const auto now = Clock::now();
                if (state_.awaiting_headers) {
                    if (!state_.header_clock) return;
                    if (now - state_.header_start >=
                        std::chrono::seconds(header_timeout_seconds.load())) {
                        asio::error_code ignored;
                        Base::shutdown(asio::socket_base::shutdown_both, ignored);
                        return;
                    }
                } else if (!state_.in_body) {
                    return;
                } else if (now >= state_.body_start +
                                      std::chrono::seconds(body_grace_seconds.load() + 1) &&
                           state_.body < body_due(now)) {
                    // Judged from a second past the grace on, so the rate has had a second.
                    state_.off = true;
                    answer_and_close(ex, kTooSlow);
                    return;
                }
                tick(ex);
            }));
    }

    void reset() {
        http_parser_init(&parser_, HTTP_REQUEST);
        state_ = State{};
    }

    static bool is_upload(const std::string& content_type) {
        std::string t = content_type.substr(0, content_type.find(';'));
        std::transform(t.begin(), t.end(), t.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        t.erase(0, t.find_first_not_of(" \t"));
        t.erase(t.find_last_not_of(" \t") + 1);
        return t == "multipart/form-data";
    }

    static bool field_is(const std::string& field, std::string_view name) {
        return field.size() == name.size() &&
               std::equal(field.begin(), field.end(), name.begin(), [](char a, char b) {
                   return std::tolower(static_cast<unsigned char>(a)) ==
                          std::tolower(static_cast<unsigned char>(b));
               });
    }

    static const http_parser_settings& settings() {
        static const http_parser_settings s = [] {
            http_parser_settings st;
            http_parser_settings_init(&st);
            st.on_message_begin = [](http_parser* p) {
                auto* s = static_cast<State*>(p->data);
                // The previous request's handler is done with its body by now.
                release(s->reserved);
                s->body = 0;
                s->field.clear();
                s->field_done = false;
                s->content_type.clear();
                s->token_header = false;
                return 0;
            };
            st.on_header_field = [](http_parser* p, const char* at, std::size_t len) {
                auto* s = static_cast<State*>(p->data);
                if (s->field_done) {
                    s->field.clear();
                    s->field_done = false;
                }
                if (s->field.size() < 64) s->field.append(at, std::min<std::size_t>(len, 64));
                return 0;
            };
            st.on_header_value = [](http_parser* p, const char* at, std::size_t len) {
                auto* s = static_cast<State*>(p->data);
                if (!s->field_done && field_is(s->field, kSpoolTokenHeader)) s->token_header = true;
                s->field_done = true;
                if (s->content_type.size() < 256 && field_is(s->field, "content-type"))
                    s->content_type.append(at, std::min<std::size_t>(len, 256));
                return 0;
            };
            st.on_message_complete = [](http_parser* p) {
                auto* s = static_cast<State*>(p->data);
                s->awaiting_headers = true;
                s->in_body = false;
                s->header_clock = false;
                s->event = Event::message;
                http_parser_pause(p, 1);
                return 0;
            };
            st.on_headers_complete = [](http_parser* p) {
                auto* s = static_cast<State*>(p->data);
                s->awaiting_headers = false;
                s->header_clock = false;
                s->upload = is_upload(s->content_type);
                s->limit = s->upload ? max_body.load() : max_data_body.load();
                if (p->content_length != ULLONG_MAX && p->content_length > s->limit) {
                    s->refused = s->upload ? kTooLarge : kDataTooLarge;
                    return -1;
                }
                const bool has_body = (p->flags & F_CHUNKED) ||
                                      (p->content_length != ULLONG_MAX && p->content_length > 0);
                if (has_body) {
                    s->in_body = true;
                    s->body_start = Clock::now();
                }
                // The socket decides where the body goes before the parser reads on.
                s->event = Event::headers;
                http_parser_pause(p, 1);
                return 0;
            };
            st.on_body = [](http_parser* p, const char* at, std::size_t len) {
                auto* s = static_cast<State*>(p->data);
                s->body += len;
                if (s->body > s->limit) {
                    s->refused = s->upload ? kTooLarge : kDataTooLarge;
                    return -1;
                }
                if (s->file) {
                    if (s->file->write(at, len)) return 0;
                    s->refused = kNoRoom;
                    return -1;
                }
                // Counted as it arrives, not as declared: a client that declares much and
                // sends little holds nothing back from the others.
                if (s->upload && !reserve(s->reserved, len)) {
                    s->refused = kBusy;
                    return -1;
                }
                return 0;
            };
            return st;
        }();
        return s;
    }

    // Runs the watch over bytes read from the peer and queues what the library is to see;
    // the refusal to answer with, or nullptr.
    const char* filter(const char* data, std::size_t len) {
        while (len > 0) {
            if (state_.off) {
                const std::size_t skip = std::min(skip_, len);
                skip_ = 0;
                out_.append(data + skip, len - skip);
                return nullptr;
            }
            parser_.data = &state_;
            const Phase phase = phase_;
            const std::size_t n = http_parser_execute(&parser_, &settings(), data, len);
            // A pause at the end of the headers leaves their last byte (the line feed) to be
            // read again; it was taken with the headers.
            const std::size_t skip = std::min(skip_, n);
            skip_ -= skip;
            if (phase == Phase::head)
                head_.append(data + skip, n - skip);
            else if (phase == Phase::pass)
                out_.append(data + skip, n - skip);
            if (state_.refused) return state_.refused;
            const auto err = HTTP_PARSER_ERRNO(&parser_);
            if (err == HPE_PAUSED) {
                http_parser_pause(&parser_, 0);
                const Event event = std::exchange(state_.event, Event::none);
                if (event == Event::headers) {
                    head_.push_back(data[n]);
                    skip_ = 1;
                    if (const char* refusal = headers_done()) return refusal;
                } else {
                    message_done();
                }
            } else if (err != HPE_OK) {
                // Nothing of a spooled request has reached the library to answer it.
                if (phase == Phase::spool) return kMalformed;
                give_up();
            }
            data += n;
            len -= n;
        }
        return nullptr;
    }

    // The headers are complete: the body goes to the library or to a spool file.
    const char* headers_done() {
        if (state_.upload && !parser_.upgrade && state_.in_body &&
            ((parser_.flags & F_CHUNKED) || parser_.content_length > spool_from.load())) {
            const auto folder = spool_folder();
            if (!folder.empty()) {
                const std::uint64_t declared =
                    (parser_.flags & F_CHUNKED) ? 0 : parser_.content_length;
                if (free_bytes(folder) < DiskClaim::total() + declared + kDiskMargin)
                    return kNoRoom;
                state_.file = SpoolFile::create(folder);
                // A folder that takes no file leaves the upload in memory, as before.
                if (state_.file) {
                    state_.disk = DiskClaim(declared);
                    phase_ = Phase::spool;
                    return nullptr;
                }
            }
        }
        phase_ = Phase::pass;
        if (state_.token_header)
            out_ += rewrite_head(head_, false);
        else
            out_ += head_;
        head_.clear();
        return nullptr;
    }

    void message_done() {
        if (phase_ == Phase::spool) {
            state_.disk = DiskClaim();
            std::string token = SpoolRegistry::put(std::move(state_.file));
            out_ += spooled_head(head_, token);
            tokens_.push_back(std::move(token));
            head_.clear();
            if (in_.size() > kSpoolRead / 4) in_ = {};
        }
        phase_ = Phase::head;
        if (parser_.upgrade) give_up();
    }

    // Leaves the rest of the connection to the library as it comes.
    void give_up() {
        state_.off = true;
        state_.file.reset();
        state_.disk = DiskClaim();
        out_ += head_;
        head_.clear();
    }

    void drop_unclaimed() {
        for (const auto& token : tokens_) SpoolRegistry::drop(token);
        tokens_.clear();
    }

    // Moves queued bytes into the library's buffers.
    template <typename MutableBuffers>
    std::size_t take(const MutableBuffers& buffers) {
        const std::size_t n = asio::buffer_copy(
            buffers, asio::const_buffer(out_.data() + out_pos_, out_.size() - out_pos_));
        out_pos_ += n;
        if (out_pos_ == out_.size()) {
            out_.clear();
            out_pos_ = 0;
        }
        return n;
    }

    template <typename MutableBuffers, typename Handler, typename Executor>
    void read_peer(const MutableBuffers& buffers, Handler&& handler, Executor ex) {
        const std::size_t want = phase_ == Phase::spool
                                     ? kSpoolRead
                                     : std::max<std::size_t>(asio::buffer_size(buffers), 512);
        if (in_.size() < want) in_.resize(want);
        Base::async_read_some(
            asio::buffer(in_.data(), want),
            asio::bind_executor(ex, [this, buffers, ex, h = std::forward<Handler>(handler)](
                                        const asio::error_code& ec, std::size_t n) mutable {
                if (ec || n == 0) {
                    h(ec, 0);
                    return;
                }
                if (const char* refusal = filter(in_.data(), n)) {
                    state_.off = true;
                    state_.file.reset();
                    state_.disk = DiskClaim();
                    reject(std::move(h), ex, refusal);
                    return;
                }
                if (out_pos_ < out_.size()) {
                    h(asio::error_code{}, take(buffers));
                    return;
                }
                read_peer(buffers, std::move(h), ex);
            }));
    }

    // The status line and JSON body of a refusal ("status|json") as a whole response.
    static std::shared_ptr<std::string> refusal(std::string_view text) {
        const auto bar = text.find('|');
        auto out = std::make_shared<std::string>(text.substr(0, bar));
        const auto json = text.substr(bar + 1);
        *out +=
            "Content-Type: application/json\r\n"
            "Access-Control-Allow-Origin: *\r\n"
            "Connection: close\r\n"
            "Content-Length: " +
            std::to_string(json.size()) + "\r\n\r\n";
        *out += json;
        return out;
    }

    template <typename Handler, typename Executor>
    void reject(Handler&& h, Executor ex, std::string_view text) {
        auto body = refusal(text);
        asio::async_write(
            static_cast<Base&>(*this), asio::buffer(*body),
            asio::bind_executor(ex, [body, h = std::forward<Handler>(h)](const asio::error_code&,
                                                                         std::size_t) mutable {
                // Ends the connection: the rest of the body is never read.
                h(asio::error::connection_aborted, 0);
            }));
    }

    // Answers while the library's read is still pending, then shuts the socket so that read
    // ends and the library closes the connection.
    template <typename Executor>
    void answer_and_close(Executor ex, std::string_view text) {
        auto body = refusal(text);
        asio::async_write(
            static_cast<Base&>(*this), asio::buffer(*body),
            asio::bind_executor(ex, [this, body](const asio::error_code& ec, std::size_t) {
                if (ec == asio::error::operation_aborted) return;  // socket gone
                asio::error_code ignored;
                Base::shutdown(asio::socket_base::shutdown_both, ignored);
            }));
    }

    asio::steady_timer timer_;
    bool ticking_ = false;
    // Cleared when the socket goes, for a tick that was already due then.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    http_parser parser_{};
    State state_;
    Phase phase_ = Phase::head;
    std::vector<char> in_;             // bytes read from the peer
    std::string out_;                  // passed by the watch, not yet taken by the library
    std::size_t out_pos_ = 0;          // how much of out_ the library has taken
    std::string head_;                 // the headers of the request being watched
    std::size_t skip_ = 0;             // bytes the parser reads again that were already taken
    std::vector<std::string> tokens_;  // spooled bodies of this connection, by token
};

using LimitedSocket = LimitedStream<asio::ip::tcp::socket>;
using LimitedTlsSocket = LimitedStream<restinio::tls_socket_t>;

// The library's hook between accepting a TLS connection and reading from it (found by
// argument-dependent lookup): the handshake runs under the header deadline.
template <typename Connection, typename StartRead, typename Failed>
void prepare_connection_and_start_read(LimitedTlsSocket& socket, Connection& con,
                                       StartRead start_read, Failed failed) {
    auto ex = con.get_executor();
    socket.start_header_deadline(ex);
    socket.async_handshake(
        asio::ssl::stream_base::server,
        asio::bind_executor(ex, [start_read = std::move(start_read), failed = std::move(failed),
                                 keep = con.shared_from_this()](const asio::error_code& ec) {
            if (!ec)
                start_read();
            else
                failed(ec);
        }));
}

}  // namespace tv::http

// The library makes and configures its TLS sockets through these two templates, both
// written for its own socket type only; ours wraps that type and needs the same.
namespace restinio {

template <typename Settings>
class socket_type_dependent_settings_t<Settings, tv::http::LimitedTlsSocket>
    : public socket_type_dependent_settings_t<Settings, tls_socket_t> {
  protected:
    ~socket_type_dependent_settings_t() = default;

  public:
    socket_type_dependent_settings_t() = default;
    socket_type_dependent_settings_t(socket_type_dependent_settings_t&&) = default;
};

namespace impl {

template <>
class socket_supplier_t<tv::http::LimitedTlsSocket> {
  protected:
    template <typename Settings>
    socket_supplier_t(Settings& settings, asio::io_context& io)
        : context_{settings.giveaway_tls_context()}, io_{io} {
        sockets_.reserve(settings.concurrent_accepts_count());
        while (sockets_.size() < settings.concurrent_accepts_count())
            sockets_.emplace_back(io_, context_);
    }
    virtual ~socket_supplier_t() = default;

    tv::http::LimitedTlsSocket& socket(std::size_t idx) { return sockets_.at(idx); }

    tv::http::LimitedTlsSocket move_socket(std::size_t idx) {
        tv::http::LimitedTlsSocket fresh{io_, context_};
        std::swap(fresh, sockets_.at(idx));
        return fresh;
    }

    auto concurrent_accept_sockets_count() const { return sockets_.size(); }

  private:
    std::shared_ptr<asio::ssl::context> context_;
    asio::io_context& io_;
    std::vector<tv::http::LimitedTlsSocket> sockets_;
};

// Files sent on a plain connection. The library picks its sendfile(2) runner by the exact
// socket type and would otherwise read each file into a fresh buffer and write it out. Its
// runner for plain sockets also waits for write readiness once the file is sent, which
// costs a trip through the event loop and an epoll_ctl per file; this one only waits when
// the peer's window is full, and completes through the executor otherwise.
template <>
class sendfile_operation_runner_t<tv::http::LimitedSocket> final
    : public sendfile_operation_runner_base_t<tv::http::LimitedSocket> {
  public:
    using base_type_t = sendfile_operation_runner_base_t<tv::http::LimitedSocket>;
    using base_type_t::base_type_t;

    void start() override { send_more(); }

  private:
    asio::ip::tcp::socket& socket() { return static_cast<asio::ip::tcp::socket&>(m_socket); }

    void send_more() noexcept {
        if (!socket().native_non_blocking()) {
            asio::error_code ec;
            socket().native_non_blocking(true, ec);
            if (ec) return finish(ec);
        }
        const int fd = socket().native_handle();
        while (m_remained_size > 0) {
            const ssize_t n = ::sendfile64(fd, m_file_descriptor, &m_next_write_offset,
                                           std::min<file_size_t>(m_remained_size, m_chunk_size));
            if (n > 0) {
                m_remained_size -= static_cast<file_size_t>(n);
                m_transfered_size += static_cast<file_size_t>(n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                return wait_for_room();
            } else {
                // A file that ended early would otherwise be waited on forever.
                return finish(n == 0 ? asio::error_code(asio::error::eof)
                                     : asio::error_code(errno, asio::error::get_system_category()));
            }
        }
        finish({});
    }

    void wait_for_room() noexcept {
        try {
            socket().async_wait(
                asio::ip::tcp::socket::wait_write,
                asio::bind_executor(m_executor, [this, self = shared_from_this()](
                                                    const asio::error_code& ec) noexcept {
                    if (ec)
                        finish(ec);
                    else
                        send_more();
                }));
        } catch (...) {
            finish(make_asio_compaible_error(asio_convertible_error_t::async_write_call_failed));
        }
    }

    void finish(asio::error_code ec) noexcept {
        try {
            asio::post(m_executor, [this, self = shared_from_this(), ec]() noexcept {
                m_after_sendfile_cb(ec, m_transfered_size);
            });
        } catch (...) {
            m_after_sendfile_cb(ec, m_transfered_size);
        }
    }
};

}  // namespace impl
}  // namespace restinio
