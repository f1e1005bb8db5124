/*
 * Runs a small HTTP/1.1 server on a loopback socket, so that tests can script what an AI provider
 * answers. An accept thread gives each connection a thread of its own, which reads one request,
 * records it, runs a copy of the current handler and closes the connection. One mutex guards the
 * handler, the recorded requests, the open sockets and the thread list; the gate has its own, so a
 * handler waiting there blocks nobody else. Shutdown must release the gate, the listener and the
 * open sockets before it joins the threads. The free functions build the answers and the page that
 * handlers send.
 */
#include "ai_services/fake_provider.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace tv::testing {

void Gate::open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
}

// Nothing resets the flags, so a wait that starts after open() returns at once. If the gate was
// both opened and stopped, the result is true.
bool Gate::wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return open_ || stopped_; });
    return open_;
}

void Gate::stop() {
    std::lock_guard lock(mu_);
    stopped_ = true;
    cv_.notify_all();
}

// The kernel may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a
// closed connection into an error return; without it SIGPIPE would end the whole test process.
bool FakeConnection::send(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void FakeConnection::respond(int status, std::string_view content_type, std::string_view body) {
    std::string head =
        "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: " + std::string(content_type) +
        "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    if (send(head)) send(body);
}

void FakeConnection::start_stream(int status) {
    send("HTTP/1.1 " + std::to_string(status) +
         " X\r\nContent-Type: text/event-stream; charset=utf-8\r\nCache-Control: no-cache\r\n"
         "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n");
}

// Writes the length in hexadecimal, then the bytes, then CRLF: 18 bytes go out under the size line
// "12". Empty input would produce the zero-length chunk that ends the stream, so pass at least one
// byte.
bool FakeConnection::chunk(std::string_view bytes) {
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
    return send(size) && send(bytes) && send("\r\n");
}

// The data must be a single line, because a line break would end the field early. Json::dump()
// without indentation meets this, as it escapes line breaks inside strings.
bool FakeConnection::event(std::string_view data) {
    return chunk("data: " + std::string(data) + "\n\n");
}

void FakeConnection::end_stream() {
    send("0\r\n\r\n");
}

FakeProvider::FakeProvider(std::string host) : host_(std::move(host)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) throw std::runtime_error("socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    if (::inet_pton(AF_INET, host_.c_str(), &addr.sin_addr) != 1)
        throw std::runtime_error("bad host " + host_);
    // Port 0 lets the system pick a free port; getsockname below reads back which one it was, for
    // origin() and base_url().
    addr.sin_port = 0;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, 64) != 0)
        throw std::runtime_error(std::string("bind: ") + std::strerror(errno));
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, since the loop needs a listening socket.
    acceptor_ = std::thread([this] { accept_loop(); });
}

FakeProvider::~FakeProvider() {
    // Set before the listener is shut down, so that accept_loop takes the failing accept4 as the
    // end and does not try again.
    stopping_ = true;
    gate_.stop();
    ::shutdown(listen_fd_, SHUT_RDWR);
    // The acceptor is the only thread that adds to threads_ and open_fds_, so both lists can gain
    // no entries once it is joined.
    acceptor_.join();
    {
        // Shutting the sockets down wakes threads blocked in recv or send. The lock is released
        // before the joins, because serve() needs it to finish.
        std::lock_guard lock(mu_);
        for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : threads_) t.join();
    ::close(listen_fd_);
}

std::string FakeProvider::base_url() const {
    return origin() + "/v1";
}

std::string FakeProvider::origin() const {
    return "http://" + host_ + ":" + std::to_string(port_);
}

void FakeProvider::set_handler(Handler handler) {
    std::lock_guard lock(mu_);
    handler_ = std::move(handler);
}

// Returns a copy, so a test can look at it while other connections are still being recorded.
std::vector<FakeRequest> FakeProvider::requests() const {
    std::lock_guard lock(mu_);
    return requests_;
}

void FakeProvider::accept_loop() {
    while (!stopping_) {
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (stopping_) return;
            continue;
        }
        std::lock_guard lock(mu_);
        open_fds_.push_back(fd);
        threads_.emplace_back([this, fd] { serve(fd); });
    }
}

namespace {

bool read_request(int fd, FakeRequest& req) {
    std::string data;
    char buf[65536];
    std::size_t head_end;
    // Reads up to the blank line that ends the headers. One recv may already bring part of the
    // body, which is picked up from data further down.
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return false;
        data.append(buf, static_cast<std::size_t>(n));
    }
    const std::string head = data.substr(0, head_end);
    std::size_t line_end = head.find("\r\n");
    const std::string request_line = head.substr(0, line_end);
    const std::size_t sp1 = request_line.find(' ');
    const std::size_t sp2 = request_line.find(' ', sp1 + 1);
    req.method = request_line.substr(0, sp1);
    // For "POST /v1/chat/completions HTTP/1.1" the spaces are at 4 and 25, so the path is the 20
    // characters from position 5.
    req.path = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
    std::size_t pos = line_end + 2;
    while (pos < head.size()) {
        std::size_t end = head.find("\r\n", pos);
        // The head was cut before its closing blank line, so the last header has no line end of
        // its own.
        if (end == std::string::npos) end = head.size();
        const std::string line = head.substr(pos, end - pos);
        const std::size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string name = line.substr(0, colon);
            for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            std::string value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.erase(0, 1);
            req.headers[name] = value;
        }
        pos = end + 2;
    }
    const std::size_t length =
        req.headers.count("content-length") ? std::stoul(req.headers["content-length"]) : 0;
    req.body = data.substr(head_end + 4);
    while (req.body.size() < length) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return false;
        req.body.append(buf, static_cast<std::size_t>(n));
    }
    req.json = Json::parse(req.body, nullptr, false);
    // A body that fails to parse gives a discarded value rather than an exception; null is what
    // handlers and tests see instead.
    if (req.json.is_discarded()) req.json = nullptr;
    return true;
}

}  // namespace

void FakeProvider::serve(int fd) {
    FakeRequest req;
    if (read_request(fd, req)) {
        Handler handler;
        {
            std::lock_guard lock(mu_);
            // Recorded before the handler runs, so a test can see the request while its handler is
            // still waiting.
            requests_.push_back(req);
            // Copied under the lock and called outside it. A slow handler thus does not hold up
            // other connections, and set_handler() affects only requests read later.
            handler = handler_;
        }
        FakeConnection conn(fd);
        if (handler)
            handler(req, conn);
        else
            conn.respond_json(500, {{"error", {{"message", "no handler"}}}});
    }
    // Closing and removing the descriptor happen under one lock. Otherwise the destructor could
    // shut down a number that the system had already given to another socket.
    std::lock_guard lock(mu_);
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
    std::erase(open_fds_, fd);
}

Json chat_completion(const std::string& content, const std::string& model) {
    return Json{
        {"id", "chatcmpl-test"},
        {"object", "chat.completion"},
        {"created", 1700000000},
        {"model", model},
        {"choices", Json::array({Json{{"index", 0},
                                      {"message", {{"role", "assistant"}, {"content", content}}},
                                      {"finish_reason", "stop"}}})},
        {"usage", {{"prompt_tokens", 1200}, {"completion_tokens", 800}, {"total_tokens", 2000}}}};
}

Json stream_chunk(const std::string& content, const char* finish_reason) {
    Json choice = {{"index", 0}, {"delta", {{"content", content}}}};
    choice["finish_reason"] = finish_reason ? Json(finish_reason) : Json(nullptr);
    return Json{{"id", "chatcmpl-test"},
                {"object", "chat.completion.chunk"},
                {"created", 1700000000},
                {"model", "m"},
                {"choices", Json::array({choice})}};
}

void stream_answer(FakeConnection& c, const std::string& content, std::size_t piece) {
    c.start_stream();
    std::size_t i = 0;
    while (i < content.size()) {
        // The cut moves forward past UTF-8 continuation bytes (10xxxxxx). With a piece of 4, a
        // text of two 3-byte characters goes out as all 6 bytes. Half a character would make
        // dump() throw on invalid UTF-8. The piece must be at least 1, or the loop would not
        // advance.
        std::size_t end = std::min(content.size(), i + piece);
        while (end < content.size() && (static_cast<unsigned char>(content[end]) & 0xC0) == 0x80)
            ++end;
        if (!c.event(stream_chunk(content.substr(i, end - i)))) return;
        i = end;
    }
    c.event(stream_chunk("", "stop"));
    // The explicit string_view picks the raw overload; a bare literal would convert equally well
    // to Json and be ambiguous.
    c.event(std::string_view("[DONE]"));
    c.end_stream();
}

std::string sample_page(const std::string& title) {
    return "<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"UTF-8\">\n<title>" +
           title + "</title>\n</head>\n<body>\n<h1>" + title +
           "</h1>\n<input id=\"student_id\">\n<input type=\"hidden\" name=\"teacher\" "
           "id=\"teacher\">\n<input type=\"hidden\" name=\"activity_id\" id=\"activity_id\">\n"
           "<button id=\"go\">提交</button>\n<script>\n"
           "const pathParts = window.location.pathname.split('/');\n"
           "const teacher = decodeURIComponent(pathParts[2]);\n"
           "const activityId = decodeURIComponent(pathParts[pathParts.length - 2]);\n"
           "document.getElementById('teacher').value = teacher;\n"
           "document.getElementById('activity_id').value = activityId;\n"
           "</script>\n</body>\n</html>";
}

}  // namespace tv::testing
