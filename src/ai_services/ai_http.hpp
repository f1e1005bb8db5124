#pragma once
// The HTTP client of AI calls, over libcurl. Each call makes its own session (no connection
// is shared between calls). HTTPS verifies the certificate against the system's authorities
// and the host name, at the platform's default security level; plain http:// works for a
// provider on the local network.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tv::ai_services {

struct HttpTimeouts {
    std::chrono::seconds connect{1200};
    // The longest wait for the next bytes of the answer.
    std::chrono::seconds idle{1200};
    // The longest the whole exchange may take; zero: no such limit.
    std::chrono::milliseconds total{0};
    // A body larger than this ends the transfer; zero: no such limit.
    std::uint64_t max_bytes = 0;
};

// What is known of the answer once its headers are in.
struct ResponseHead {
    long status = 0;
    std::string content_type;  // as sent, "" when absent
};

struct TransferResult {
    bool ok = false;         // the exchange completed (any status)
    bool stopped = false;    // on_body asked to stop
    bool too_large = false;  // the body passed timeouts.max_bytes
    std::string error;       // why not
    ResponseHead head;
};

class AiSession {
  public:
    // Each piece of the answer's body as it arrives; false stops the transfer.
    using OnBody = std::function<bool(const ResponseHead&, std::string_view piece)>;

    ~AiSession();
    AiSession(const AiSession&) = delete;
    AiSession& operator=(const AiSession&) = delete;

    // POSTs a JSON body with "Authorization: Bearer <key>" and any extra header lines.
    TransferResult post_json(const std::string& url, std::string_view bearer_key,
                             const std::string& body, const HttpTimeouts& timeouts,
                             const OnBody& on_body,
                             const std::vector<std::string>& extra_headers = {});
    // GETs url. The key goes only where the caller passes one: a result download names
    // a host that is not the provider's and carries no credentials.
    TransferResult get(const std::string& url, std::optional<std::string_view> bearer_key,
                       const HttpTimeouts& timeouts, const OnBody& on_body);

  private:
    TransferResult perform(const std::string& url, const std::vector<std::string>& headers,
                           const std::string* post_body, const HttpTimeouts& timeouts,
                           const OnBody& on_body);
    friend std::unique_ptr<AiSession> create_ai_analyzer();
    struct Impl;
    explicit AiSession(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// A new session, or null (after the log line) when none can be made.
std::unique_ptr<AiSession> create_ai_analyzer();

}  // namespace tv::ai_services
