#pragma once
// A plain TCP socket that watches the bytes it reads with a second HTTP parser, so that a
// request whose body is over the limit is answered 413 with the JSON envelope before the
// body is read. The server library alone would only drop the connection.
// It also bounds how long a connection may sit idle or dribble its headers: the library's
// own read timer covers the whole request, body included, so it has to be long.
// Included by server.cpp only.
#include <http_parser.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <memory>
#include <string>

#include <restinio/asio_include.hpp>

namespace tv::http {

class LimitedSocket : public asio::ip::tcp::socket {
    using Base = asio::ip::tcp::socket;

  public:
    // Set once before the listeners open.
    static inline std::atomic<std::uint64_t> max_body{1ull << 30};
    // From the start of waiting for a request until its headers are complete.
    static inline std::atomic<int> header_timeout_seconds{60};

    explicit LimitedSocket(asio::io_context& io) : Base(io), timer_(io) { reset(); }
    LimitedSocket(LimitedSocket&& other) noexcept
        : Base(std::move(other)),
          timer_(std::move(other.timer_)),
          parser_(other.parser_),
          state_(other.state_) {}
    LimitedSocket& operator=(LimitedSocket&& other) noexcept {
        Base::operator=(std::move(other));
        timer_ = std::move(other.timer_);
        parser_ = other.parser_;
        state_ = other.state_;
        return *this;
    }

    template <typename MutableBuffers, typename Handler>
    void async_read_some(const MutableBuffers& buffers, Handler&& handler) {
        auto ex = asio::get_associated_executor(handler, get_executor());
        if (state_.awaiting_headers && !state_.timer_armed && !state_.off) arm_timer(ex);
        Base::async_read_some(
            buffers,
            asio::bind_executor(ex, [this, buffers, ex, h = std::forward<Handler>(handler)](
                                        const asio::error_code& ec, std::size_t n) mutable {
                if (!ec && n > 0 && watch(buffers, n)) {
                    reject(std::move(h), ex);
                    return;
                }
                h(ec, n);
            }));
    }

  private:
    struct State {
        std::uint64_t body = 0;
        bool oversize = false;
        bool off = false;  // the watch gave up (parse error, upgrade): the library decides
        bool awaiting_headers = true;
        bool timer_armed = false;
        bool headers_done = false;  // set by the parser, picked up after each feed
    };

    template <typename Executor>
    void arm_timer(Executor ex) {
        state_.timer_armed = true;
        timer_.expires_after(std::chrono::seconds(header_timeout_seconds.load()));
        timer_.async_wait(asio::bind_executor(ex, [this](const asio::error_code& ec) {
            if (ec) return;  // cancelled: headers arrived, or the socket is gone
            state_.timer_armed = false;
            if (!state_.awaiting_headers) return;
            // Wakes the pending read with end-of-file, so the connection closes.
            asio::error_code ignored;
            Base::shutdown(asio::socket_base::shutdown_both, ignored);
        }));
    }

    void reset() {
        http_parser_init(&parser_, HTTP_REQUEST);
        state_ = State{};
    }

    static const http_parser_settings& settings() {
        static const http_parser_settings s = [] {
            http_parser_settings st;
            http_parser_settings_init(&st);
            st.on_message_begin = [](http_parser* p) {
                static_cast<State*>(p->data)->body = 0;
                return 0;
            };
            st.on_message_complete = [](http_parser* p) {
                static_cast<State*>(p->data)->awaiting_headers = true;
                return 0;
            };
            st.on_headers_complete = [](http_parser* p) {
                auto* s = static_cast<State*>(p->data);
                s->awaiting_headers = false;
                s->headers_done = true;
                if (p->content_length != ULLONG_MAX && p->content_length > max_body.load()) {
                    s->oversize = true;
                    return -1;
                }
                return 0;
            };
            st.on_body = [](http_parser* p, const char*, std::size_t len) {
                auto* s = static_cast<State*>(p->data);
                s->body += len;
                if (s->body > max_body.load()) {
                    s->oversize = true;
                    return -1;
                }
                return 0;
            };
            return st;
        }();
        return s;
    }

    // Feeds the bytes just read; true when they make a request oversize.
    template <typename MutableBuffers>
    bool watch(const MutableBuffers& buffers, std::size_t n) {
        if (state_.off) return false;
        parser_.data = &state_;
        for (auto it = asio::buffer_sequence_begin(buffers);
             it != asio::buffer_sequence_end(buffers) && n > 0; ++it) {
            asio::const_buffer b = *it;
            std::size_t len = std::min(n, b.size());
            http_parser_execute(&parser_, &settings(), static_cast<const char*>(b.data()), len);
            n -= len;
            if (state_.headers_done) {
                state_.headers_done = false;
                if (state_.timer_armed) {
                    state_.timer_armed = false;
                    timer_.cancel();
                }
            }
            if (state_.oversize) return true;
            if (HTTP_PARSER_ERRNO(&parser_) != HPE_OK || parser_.upgrade) {
                state_.off = true;
                return false;
            }
        }
        return false;
    }

    template <typename Handler, typename Executor>
    void reject(Handler&& h, Executor ex) {
        auto body = std::make_shared<std::string>(
            "HTTP/1.1 413 Payload Too Large\r\n"
            "Content-Type: application/json\r\n"
            "Access-Control-Allow-Origin: *\r\n"
            "Connection: close\r\n");
        const std::string json =
            R"({"success":false,"message":"上传内容过大，超过服务器允许的大小"})";
        *body += "Content-Length: " + std::to_string(json.size()) + "\r\n\r\n" + json;
        asio::async_write(
            static_cast<Base&>(*this), asio::buffer(*body),
            asio::bind_executor(ex, [body, h = std::forward<Handler>(h)](const asio::error_code&,
                                                                         std::size_t) mutable {
                // Ends the connection: the rest of the body is never read.
                h(asio::error::connection_aborted, 0);
            }));
    }

    asio::steady_timer timer_;
    http_parser parser_{};
    State state_;
};

}  // namespace tv::http
