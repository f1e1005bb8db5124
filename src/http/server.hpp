#pragma once
// The listeners. Connections are served asynchronously on a few I/O threads; handlers run
// on a pool of workers, long outside calls on a separate bounded pool. The server library
// is used only in server.cpp.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "http/app.hpp"

namespace tv::http {

struct ServerOptions {
    std::size_t io_threads = 2;
    std::size_t workers = 16;
    std::size_t long_workers = 8;
    std::size_t max_connections = 1000;
    // Connections one client address may hold at once; more are closed on arrival.
    std::size_t max_connections_per_address = 200;
    // multipart/form-data bodies (file uploads) may be this large...
    std::uint64_t max_body_bytes = 1ull << 30;
    // ...every other body (JSON, form fields) is read whole and parsed, so far less.
    std::uint64_t max_data_body_bytes = 10u << 20;
    // Upload bodies declaring more than this, and chunked ones, are written to a file in
    // upload_spool_folder while they arrive instead of being held in memory. Without a
    // folder every upload is held in memory.
    std::uint64_t spool_from_bytes = 256u << 10;
    std::filesystem::path upload_spool_folder;
    // Upload bodies held in memory while they are received (the server library keeps each
    // whole until its handler is done) may take this much together; at least
    // the largest upload held in memory (max_body_bytes without a spool folder,
    // spool_from_bytes with one). Spooled uploads take none of it.
    std::uint64_t upload_memory_bytes = 2ull << 30;
    // A request body may take body_grace; after that it must have arrived at
    // body_min_bytes_per_second (counted from the end of the grace), else 408.
    std::chrono::seconds body_grace{10};
    std::uint64_t body_min_bytes_per_second = 1024;
    // Total time to receive one request, which is also how long an idle keep-alive
    // connection is kept: the server library guards both with one timer.
    std::chrono::seconds read_timeout{300};
    // An idle keep-alive connection, or one whose headers do not arrive, is closed after this.
    std::chrono::seconds header_timeout{60};
    std::chrono::seconds write_timeout{300};
    // Long AI calls wait up to 20 minutes on their provider.
    std::chrono::seconds handle_timeout{1500};
    // Small files are sent from memory, shared between answers: at most this much in all,
    // and files up to file_cache_max_file each (larger ones go with sendfile).
    std::size_t file_cache_bytes = 64u << 20;
    std::size_t file_cache_max_file = 2u << 20;
};

// Raised when a listener cannot be opened. os_error is set for operating-system errors
// (code holds errno), permission tells EACCES/EPERM apart.
struct ListenError : std::runtime_error {
    ListenError(const std::string& what, bool os_error, bool permission)
        : std::runtime_error(what), os_error(os_error), permission(permission) {}
    bool os_error;
    bool permission;
};

class Server {
  public:
    Server(const App& app, ServerOptions options = {});
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Opens a plain HTTP listener on address:port. Throws ListenError.
    void listen(const std::string& address, std::uint16_t port);
    // Opens a TLS listener (TLS 1.2 or newer) with a PEM certificate chain and key.
    // Throws ListenError (os_error false for certificate/key problems).
    void listen_tls(const std::string& address, std::uint16_t port,
                    const std::filesystem::path& cert, const std::filesystem::path& key);
    // Closes the listeners and stops every thread.
    void stop();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tv::http
