#pragma once
// A small OpenAI-compatible provider on 127.0.0.1 for the tests: it records every request
// and answers through a handler the test gives, with plain JSON, server-sent events (chunked,
// as real providers send them), error statuses, or a connection that stops mid-way.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/json.hpp"

namespace tv::testing {

struct FakeRequest {
    std::string method;
    std::string path;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
    Json json;  // null when the body is not JSON
};

// A latch a handler can wait on; it opens when the test says so or the provider stops.
class Gate {
  public:
    void open();
    // True when opened, false when the provider stopped first.
    bool wait();
    void stop();

  private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool open_ = false;
    bool stopped_ = false;
};

class FakeConnection {
  public:
    explicit FakeConnection(int fd) : fd_(fd) {}
    // Raw bytes; false once the client has gone.
    bool send(std::string_view bytes);
    void respond(int status, std::string_view content_type, std::string_view body);
    void respond_json(int status, const Json& body) {
        respond(status, "application/json", body.dump());
    }
    // Headers of a chunked text/event-stream answer, then one event per call.
    void start_stream(int status = 200);
    bool event(std::string_view data);
    bool event(const Json& data) { return event(std::string_view(data.dump())); }
    bool chunk(std::string_view bytes);
    void end_stream();

  private:
    int fd_;
};

class FakeProvider {
  public:
    using Handler = std::function<void(const FakeRequest&, FakeConnection&)>;

    // Listens on a loopback address (127.0.0.2 stands for a second host).
    explicit FakeProvider(std::string host = "127.0.0.1");
    ~FakeProvider();
    FakeProvider(const FakeProvider&) = delete;
    FakeProvider& operator=(const FakeProvider&) = delete;

    // "http://<host>:<port>/v1"
    std::string base_url() const;
    // "http://<host>:<port>"
    std::string origin() const;
    void set_handler(Handler handler);
    std::vector<FakeRequest> requests() const;
    Gate& gate() { return gate_; }

  private:
    void accept_loop();
    void serve(int fd);

    std::string host_;
    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mu_;
    Handler handler_;
    std::vector<FakeRequest> requests_;
    std::vector<int> open_fds_;
    std::vector<std::thread> threads_;
    std::thread acceptor_;
    Gate gate_;
};

// A complete chat answer as providers send it.
Json chat_completion(const std::string& content, const std::string& model = "m");
// One streamed piece; finish_reason null unless given.
Json stream_chunk(const std::string& content, const char* finish_reason = nullptr);
// Answers the whole content as a stream in pieces of `piece` bytes (never inside a UTF-8
// character), then a final chunk and "[DONE]".
void stream_answer(FakeConnection& c, const std::string& content, std::size_t piece = 64);

// A realistic page.
std::string sample_page(const std::string& title = "练习");

}  // namespace tv::testing
