// The only translation unit that includes the server library.
#include "http/server.hpp"

#include <fcntl.h>
#include <openssl/ssl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <future>
#include <list>
#include <mutex>
#include <thread>
#include <unordered_set>

#include <restinio/all.hpp>
#include <restinio/tls.hpp>

#include "common/log.hpp"
#include "common/text.hpp"
#include "common/time.hpp"
#include "common/unique_fd.hpp"
#include "http/address_limit.hpp"
#include "http/file_cache.hpp"
#include "http/limited_socket.hpp"
#include "http/spool_file.hpp"
#include "http/spool_registry.hpp"
#include "http/thread_slot.hpp"

namespace tv::http {
namespace {

// Counts each listener's connections per client address: asked before a connection is
// taken on, told when it closes.
class ConnectionGate {
  public:
    explicit ConnectionGate(std::shared_ptr<AddressLimit> limit) : limit_(std::move(limit)) {}

    restinio::ip_blocker::inspection_result_t inspect(
        const restinio::ip_blocker::incoming_info_t& info) noexcept {
        try {
            if (limit_->try_open(info.remote_endpoint().address().to_string()))
                return restinio::ip_blocker::allow();
        } catch (...) {
        }
        return restinio::ip_blocker::deny();
    }

    void state_changed(const restinio::connection_state::notice_t& notice) noexcept {
        if (!restinio::holds_alternative<restinio::connection_state::closed_t>(notice.cause()))
            return;
        try {
            {
                // A connection may report its closing more than once; it counts once.
                std::lock_guard lock(mu_);
                if (!recently_closed_.insert(notice.connection_id()).second) return;
                order_.push_back(notice.connection_id());
                if (order_.size() > 4096) {
                    recently_closed_.erase(order_.front());
                    order_.pop_front();
                }
            }
            limit_->closed(notice.remote_endpoint().address().to_string());
        } catch (...) {
        }
    }

  private:
    std::shared_ptr<AddressLimit> limit_;
    std::mutex mu_;
    std::unordered_set<restinio::connection_id_t> recently_closed_;
    std::deque<restinio::connection_id_t> order_;
};

// Each event loop runs on one thread, which already keeps a connection's handlers apart:
// a strand per connection would only add a lock and a queue to every step.
struct PlainTraits
    : public restinio::traits_t<restinio::asio_timer_manager_t, restinio::null_logger_t,
                                restinio::details::autodetect_request_handler_type,
                                restinio::noop_strand_t, LimitedSocket> {
    static constexpr bool use_connection_count_limiter = true;
    using ip_blocker_t = ConnectionGate;
    using connection_state_listener_t = ConnectionGate;
};

struct TlsTraits
    : public restinio::traits_t<restinio::asio_timer_manager_t, restinio::null_logger_t,
                                restinio::details::autodetect_request_handler_type,
                                restinio::noop_strand_t, LimitedTlsSocket> {
    static constexpr bool use_connection_count_limiter = true;
    using ip_blocker_t = ConnectionGate;
    using connection_state_listener_t = ConnectionGate;
};

using PlainServer = restinio::http_server_t<PlainTraits>;
using TlsServer = restinio::http_server_t<TlsTraits>;

// A large upload's body is in the spool file its socket filed under token: mapped, it
// becomes the request's body. Left empty (the form then reads as malformed) when it cannot
// be had.
void claim_spooled_body(Request& req, std::string_view token) {
    if (!multipart_boundary(req.content_type())) return;
    auto file = SpoolRegistry::claim(token);
    if (!file) return;
    if (auto mapped = MappedFile::map(*file))
        req.set_body_file(std::move(mapped));
    else
        log::line("❌ 无法读取已接收的上传内容: " + std::string(std::strerror(errno)));
}

Request convert(const restinio::request_handle_t& rreq, bool secure) {
    const auto& h = rreq->header();
    Request req = Request::make(h.method().c_str(), std::string(h.request_target()));
    // The request object is ours alone from here on: its header strings and body are taken
    // instead of copied (the library answers from the parser's flags, not these fields), so
    // a request costs no copies and a large upload is held in memory once.
    auto& fields = req.headers.all();
    fields.reserve(h.fields_count());
    std::string token;
    for (const auto& f : h) {
        // Only the socket sets this header (it removes any copy a client sends).
        if (text::iequals_ascii(f.name(), kSpoolTokenHeader)) {
            // Never two: should one slip through, neither is trusted.
            token = token.empty() ? f.value() : std::string(1, '\0');
            continue;
        }
        fields.push_back({std::move(const_cast<std::string&>(f.name())),
                          std::move(const_cast<std::string&>(f.value()))});
    }
    req.body = std::move(const_cast<std::string&>(rreq->body()));
    if (!token.empty()) claim_spooled_body(req, token);
    try {
        req.remote_addr = rreq->remote_endpoint().address().to_string();
    } catch (...) {
    }
    req.secure = secure;
    return req;
}

constexpr std::uint64_t kInlineFileLimit = 64 * 1024;

void send_not_found(const restinio::request_handle_t& rreq) {
    auto err =
        rreq->create_response<restinio::user_controlled_output_t>(restinio::status_not_found());
    std::string body = R"({"success":false,"message":"文件不存在"})";
    err.append_header("Content-Type", "application/json");
    err.set_content_length(body.size());
    err.set_body(std::move(body));
    err.done();
}

// Reads exactly length bytes at offset; false when the file is gone or shorter.
bool read_range(int fd, std::uint64_t offset, std::uint64_t length, std::string& out) {
    out.resize(length);
    std::uint64_t done = 0;
    while (done < length) {
        ssize_t n =
            ::pread(fd, out.data() + done, length - done, static_cast<off_t>(offset + done));
        if (n <= 0) break;
        done += static_cast<std::uint64_t>(n);
    }
    return done == length;
}

bool read_range(const Response::FileBody& f, std::string& out) {
    if (f.handle) return read_range(f.handle->fd(), f.offset, f.length, out);
    const UniqueFd fd(::open(f.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    return fd && read_range(fd.get(), f.offset, f.length, out);
}

restinio::sendfile_t sendfile_of(const Response::FileBody& f) {
    if (!f.handle) return restinio::sendfile(f.path.string());
    // The sender closes its descriptor when done; the handle keeps its own.
    const int fd = ::fcntl(f.handle->fd(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "dup");
    const auto& st = f.handle->stat();
    return restinio::sendfile(
        restinio::file_descriptor_holder_t{fd},
        restinio::file_meta_t{static_cast<restinio::file_size_t>(st.st_size),
                              timefmt::from_epoch_seconds(st.st_mtim.tv_sec)});
}

// Whole files above this go with sendfile from their descriptor on plain connections: one
// system call instead of a copy through memory and several writes. TLS needs the copy.
constexpr std::uint64_t kSendfileFrom = 64 * 1024;

void send(const restinio::request_handle_t& rreq, Response& resp, FileCache& cache, bool secure) {
    auto out =
        rreq->create_response<restinio::user_controlled_output_t>(restinio::http_status_line_t{
            restinio::http_status_code_t{static_cast<std::uint16_t>(resp.status)},
            std::string(reason_phrase(resp.status))});
    for (auto& hd : resp.headers.all()) out.append_header(hd.name, hd.value);
    const bool no_body = resp.status == 304 || resp.status == 204 || resp.status < 200;
    if (no_body) {
        // nothing
    } else if (resp.head_length) {
        out.set_content_length(*resp.head_length);
    } else if (resp.file && resp.file->handle && resp.file->offset == 0 &&
               resp.file->length == static_cast<std::uint64_t>(resp.file->handle->stat().st_size) &&
               resp.file->length <= cache.max_file_bytes() &&
               (secure || resp.file->length <= kSendfileFrom)) {
        auto data = cache.content(resp.file->handle->fd(), resp.file->handle->stat());
        if (!data) {
            send_not_found(rreq);
            return;
        }
        out.set_content_length(data->size());
        out.set_body(std::move(data));
    } else if (resp.file && resp.file->length <= kInlineFileLimit) {
        // Small files (most pages, scripts and styles) are cheaper read than sent with
        // sendfile, which costs an open, a timer and several writes per request.
        std::string data;
        if (!read_range(*resp.file, data)) {
            send_not_found(rreq);
            return;
        }
        out.set_content_length(data.size());
        out.set_body(std::move(data));
    } else if (resp.file) {
        try {
            auto sf = sendfile_of(*resp.file);
            sf.offset_and_size(resp.file->offset, resp.file->length);
            out.set_content_length(resp.file->length);
            if (!secure) out.append_header(std::string(kFileFollowsHeader), "1");
            out.set_body(std::move(sf));
        } catch (const std::exception&) {
            // The file went away between the check and the send.
            send_not_found(rreq);
            return;
        }
    } else if (resp.shared_body) {
        out.set_content_length(resp.shared_body->size());
        out.set_body(std::move(resp.shared_body));
    } else {
        out.set_content_length(resp.body.size());
        out.set_body(std::move(resp.body));
    }
    out.done();
}

}  // namespace

static ListenError to_listen_error(const std::exception& e) {
    if (auto se = dynamic_cast<const std::system_error*>(&e)) {
        int code = se->code().value();
        bool perm = code == EACCES || code == EPERM;
        return ListenError(se->code().message(), true, perm);
    }
    return ListenError(e.what(), false, false);
}

struct Server::Impl {
    const App& app;
    ServerOptions opt;
    // One event loop per I/O thread, each with listeners of its own on the shared port:
    // a connection stays on one thread, so serving it takes no lock shared with the
    // others and never wakes another thread.
    struct Loop {
        asio::io_context io{1};
        asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
        std::thread thread;
    };
    std::vector<std::unique_ptr<Loop>> loops;
    asio::thread_pool workers;
    asio::thread_pool long_workers;
    FileCache file_cache;
    std::shared_ptr<AddressLimit> address_limit;
    std::mutex mu;
    std::list<std::unique_ptr<PlainServer>> plain;
    std::list<std::unique_ptr<TlsServer>> tls;
    bool stopped = false;

    Impl(const App& a, ServerOptions o)
        : app(a),
          opt(o),
          workers(o.workers),
          long_workers(o.long_workers),
          file_cache(o.file_cache_bytes, o.file_cache_max_file),
          address_limit(std::make_shared<AddressLimit>(o.max_connections_per_address)) {
        SocketLimits::max_body = opt.max_body_bytes;
        SocketLimits::max_data_body = opt.max_data_body_bytes;
        // Room for the largest upload that is held in memory: with a spool folder only
        // the small ones are.
        const std::uint64_t held_at_most = opt.upload_spool_folder.empty()
                                               ? opt.max_body_bytes
                                               : std::min(opt.spool_from_bytes, opt.max_body_bytes);
        SocketLimits::upload_budget = std::max(opt.upload_memory_bytes, held_at_most);
        SocketLimits::header_timeout_seconds = static_cast<int>(opt.header_timeout.count());
        SocketLimits::body_grace_seconds = static_cast<int>(opt.body_grace.count());
        SocketLimits::body_min_rate = opt.body_min_bytes_per_second;
        SocketLimits::spool_from = opt.spool_from_bytes;
        if (!opt.upload_spool_folder.empty()) prepare_spool_folder(opt.upload_spool_folder);
        SocketLimits::set_spool_folder(opt.upload_spool_folder);
        for (std::size_t i = 0; i < std::max<std::size_t>(1, opt.io_threads); ++i) {
            loops.push_back(std::make_unique<Loop>());
            Loop& loop = *loops.back();
            loop.thread = std::thread([&loop, i] {
                set_thread_slot(i + 1);
                loop.io.run();
            });
        }
    }

    auto handler(bool secure, asio::io_context& io) {
        return [this, secure, &io](restinio::request_handle_t rreq) {
            auto run = [this](const restinio::request_handle_t& r, Request& q, RouteMatch m) {
                Response resp = app.handle(q, std::move(m));
                try {
                    send(r, resp, file_cache, q.secure);
                } catch (const std::exception& e) {
                    log::line(std::string("❌ 发送响应失败: ") + e.what());
                }
            };
            Request req = convert(rreq, secure);
            if (req.body.size() > opt.max_data_body_bytes &&
                !multipart_boundary(req.content_type())) {
                // The sockets refuse such bodies before reading them; this holds where their
                // watch gave up on a request the library still took.
                Response refused = Response::error(413, "提交的数据过大，超过服务器允许的大小");
                refused.headers.set("Connection", "close");
                refused.headers.set("Access-Control-Allow-Origin", "*");
                send(rreq, refused, file_cache, secure);
                return restinio::request_accepted();
            }
            // The route is looked up once: it says where the request runs and then serves it.
            RouteMatch match = app.match(req.method, req.path);
            // A spooled upload's body is in its file, not in req.body: its size counts too.
            const auto placement = App::placement(match, req.body_view().size());
            // Even routes for the I/O thread run after this handler returns, not inside it: an
            // answer written while the library is still inside its handler call makes it start
            // reading the next request twice, which drops pipelined requests and closes the
            // connection.
            auto task = [run, rreq = std::move(rreq), req = std::move(req),
                         match = std::move(match)]() mutable { run(rreq, req, std::move(match)); };
            if (placement == App::Placement::io_thread)
                // Queued on this thread, which is inside the library's handler call: no other
                // I/O thread is woken for it.
                asio::defer(io, std::move(task));
            else
                asio::post(placement == App::Placement::long_call ? long_workers : workers,
                           std::move(task));
            return restinio::request_accepted();
        };
    }

    template <typename Settings>
    void apply(Settings& s, const std::string& address, std::uint16_t port, bool secure,
               asio::io_context& io, std::size_t shares) {
        auto gate = std::make_shared<ConnectionGate>(address_limit);
        s.port(port)
            .address(address)
            .request_handler(handler(secure, io))
            .read_next_http_message_timelimit(opt.read_timeout)
            .write_http_response_timelimit(opt.write_timeout)
            .handle_request_timeout(opt.handle_timeout)
            .max_parallel_connections((opt.max_connections + shares - 1) / shares)
            .acceptor_options_setter([shared = shares > 1](restinio::acceptor_options_t& o) {
                o.set_option(asio::ip::tcp::acceptor::reuse_address(true));
                // The kernel spreads the port's connections over the loops' listeners.
                if (shared)
                    o.set_option(
                        asio::detail::socket_option::boolean<SOL_SOCKET, SO_REUSEPORT>(true));
            })
            .ip_blocker(gate)
            .connection_state_listener(gate)
            // Headers and body go out in separate writes: without this, the second waits
            // for the client's delayed acknowledgement (about 40 ms per request).
            .socket_options_setter([](restinio::socket_options_t& so) {
                asio::error_code ignored;
                so.set_option(asio::ip::tcp::no_delay{true}, ignored);
            })
            .incoming_http_msg_limits(
                restinio::incoming_http_msg_limits_t{}.max_body_size(opt.max_body_bytes));
    }

    // Opens one listener per loop on address:port and keeps them; a failure closes those
    // already open and becomes ListenError. configure(settings, io, shares) fills in the
    // settings of each.
    template <typename S, typename Traits, typename Configure>
    void start(const std::string& address, std::uint16_t port, Configure configure,
               std::list<std::unique_ptr<S>>& keep) {
        // A port the system picks cannot be shared, and a port another program holds must
        // be refused, although listeners sharing it would be let in by some systems.
        const std::size_t shares = port == 0 ? 1 : loops.size();
        if (shares > 1) ensure_free(address, port);
        std::list<std::unique_ptr<S>> opened;
        try {
            for (std::size_t i = 0; i < shares; ++i) {
                restinio::server_settings_t<Traits> settings;
                configure(settings, loops[i]->io, shares);
                auto server = std::make_unique<S>(restinio::external_io_context(loops[i]->io),
                                                  std::move(settings));
                open(*server);
                opened.push_back(std::move(server));
            }
        } catch (const std::exception& e) {
            for (auto& server : opened) close(*server);
            throw to_listen_error(e);
        }
        std::lock_guard lock(mu);
        keep.splice(keep.end(), opened);
    }

    // Throws (as a bind would) when address:port cannot be taken by a listener of its own.
    static void ensure_free(const std::string& address, std::uint16_t port) {
        asio::io_context probe_io;
        asio::ip::tcp::acceptor probe(probe_io);
        try {
            const asio::ip::tcp::endpoint at(asio::ip::make_address(address), port);
            probe.open(at.protocol());
            probe.set_option(asio::ip::tcp::acceptor::reuse_address(true));
            probe.bind(at);
        } catch (const std::exception& e) {
            throw to_listen_error(e);
        }
    }

    template <typename S>
    static void close(S& server) {
        std::promise<void> p;
        auto f = p.get_future();
        server.close_async([&p] { p.set_value(); }, [&p](std::exception_ptr) { p.set_value(); });
        f.wait();
    }

    template <typename S>
    void open(S& server) {
        std::promise<void> done;
        auto fut = done.get_future();
        server.open_async([&done] { done.set_value(); },
                          [&done](std::exception_ptr ex) { done.set_exception(ex); });
        fut.get();
    }
};

Server::Server(const App& app, ServerOptions options)
    : impl_(std::make_unique<Impl>(app, options)) {}

Server::~Server() {
    stop();
}

void Server::listen(const std::string& address, std::uint16_t port) {
    impl_->start<PlainServer, PlainTraits>(
        address, port,
        [&](auto& s, asio::io_context& io, std::size_t shares) {
            impl_->apply(s, address, port, false, io, shares);
        },
        impl_->plain);
}

namespace {
constexpr const char* kTls12Ciphers =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";
}  // namespace

void Server::listen_tls(const std::string& address, std::uint16_t port,
                        const std::filesystem::path& cert, const std::filesystem::path& key) {
    asio::ssl::context ctx{asio::ssl::context::tls_server};
    try {
        ctx.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                        asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                        asio::ssl::context::no_tlsv1_1 | asio::ssl::context::single_dh_use);
        SSL_CTX_set_min_proto_version(ctx.native_handle(), TLS1_2_VERSION);
        // TLS 1.2 offers only forward-secret AEAD suites (no CBC: LUCKY13 and its kin); TLS 1.3
        // keeps OpenSSL's own list, all of which are such suites.
        if (SSL_CTX_set_cipher_list(ctx.native_handle(), kTls12Ciphers) != 1)
            throw std::runtime_error("TLS cipher list refused");
        ctx.use_certificate_chain_file(cert.string());
        ctx.use_private_key_file(key.string(), asio::ssl::context::pem);
    } catch (const std::exception& e) {
        throw ListenError(e.what(), false, false);
    }
    auto shared_ctx = std::make_shared<asio::ssl::context>(std::move(ctx));
    impl_->start<TlsServer, TlsTraits>(
        address, port,
        [&](auto& s, asio::io_context& io, std::size_t shares) {
            impl_->apply(s, address, port, true, io, shares);
            s.tls_context(shared_ctx);
        },
        impl_->tls);
}

void Server::stop() {
    if (!impl_) return;
    {
        std::lock_guard lock(impl_->mu);
        if (impl_->stopped) return;
        impl_->stopped = true;
    }
    for (auto& s : impl_->plain) Impl::close(*s);
    for (auto& s : impl_->tls) Impl::close(*s);
    impl_->workers.join();
    impl_->long_workers.join();
    for (auto& loop : impl_->loops) {
        loop->guard.reset();
        loop->io.stop();
    }
    for (auto& loop : impl_->loops)
        if (loop->thread.joinable()) loop->thread.join();
}

}  // namespace tv::http
