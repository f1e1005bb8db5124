#pragma once
// A small web server on one loopback address (127.0.0.2, 127.0.0.3 … stand in for a site
// and its CDNs). It serves fixed answers by path, records the paths asked for, and counts
// how many requests it holds at once.
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tv::testing {

struct OriginAnswer {
    int status = 200;
    std::string type = "text/plain";
    std::string body;
    std::string location;  // a Location header when set
    std::chrono::milliseconds delay{0};
    // When non-zero, a body of this many bytes is sent in pieces (a huge file); the sending
    // stops as soon as the client goes away.
    std::size_t stream_bytes = 0;
};

class FakeOrigin {
  public:
    explicit FakeOrigin(const std::string& address);
    ~FakeOrigin();
    FakeOrigin(const FakeOrigin&) = delete;
    FakeOrigin& operator=(const FakeOrigin&) = delete;

    // "http://<address>:<port>"
    std::string base() const;
    // "<address>:<port>"
    std::string host() const;
    void add(const std::string& path, OriginAnswer answer);
    void add(const std::string& path, const std::string& type, const std::string& body) {
        OriginAnswer a;
        a.type = type;
        a.body = body;
        add(path, std::move(a));
    }
    // Paths (with query) in the order they were asked for.
    std::vector<std::string> requests() const;
    std::size_t count(const std::string& path) const;
    int most_at_once() const { return most_at_once_; }
    void stop();

  private:
    void accept_loop();
    void serve(int fd);

    std::string address_;
    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> at_once_{0};
    std::atomic<int> most_at_once_{0};
    mutable std::mutex mu_;
    std::map<std::string, OriginAnswer> answers_;
    std::vector<std::string> requests_;
    std::vector<std::thread> threads_;
    std::thread acceptor_;
};

}  // namespace tv::testing
