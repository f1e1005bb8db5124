#pragma once
// A forward proxy on 127.0.0.1 for the headless browser: it answers CONNECT (HTTPS,
// WebSocket) and absolute-form requests (plain HTTP), resolves each target host, checks
// every address with the address guard, and only then connects. The browser is started
// with this proxy for every address, loopback included, so nothing it loads can reach an
// address the plain fetch could not.
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/unique_fd.hpp"
#include "web2local/address_guard.hpp"

namespace tv::web2local {

class GuardProxy {
  public:
    explicit GuardProxy(const AddressGuard& guard);
    ~GuardProxy();  // stops: closes every connection and joins the threads
    GuardProxy(const GuardProxy&) = delete;
    GuardProxy& operator=(const GuardProxy&) = delete;

    struct Refusal {
        std::string host;     // as the browser named it, lower case
        std::string message;  // "拒绝访问内网地址: ..."
    };

    // "127.0.0.1:<port>"
    std::string address() const;
    // The refusals so far, for the error message.
    std::vector<Refusal> refusals() const;

  private:
    void accept_loop();
    void serve(int client);
    void refuse(int client, const std::string& host, const std::string& message);
    // A connected socket to the checked addresses of host, or -1 (refused or unreachable;
    // the client has had its answer then).
    int connect_upstream(int client, const std::string& host, int port);
    // A socket the destructor shuts down while it is open; closed when the holder goes, on
    // every way out of serve().
    class Tracked {
      public:
        Tracked(GuardProxy& proxy, int fd, bool already_listed);
        ~Tracked();
        Tracked(const Tracked&) = delete;
        Tracked& operator=(const Tracked&) = delete;
        int fd() const { return fd_.get(); }

      private:
        GuardProxy& proxy_;
        UniqueFd fd_;
    };

    const AddressGuard& guard_;
    UniqueFd listen_fd_;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mu_;
    std::vector<int> open_fds_;
    std::vector<std::thread> threads_;
    std::vector<Refusal> refusals_;
    std::thread acceptor_;
};

}  // namespace tv::web2local
