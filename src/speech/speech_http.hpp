#pragma once
// The HTTP client of the online voices, over libcurl: one POST, the whole answer in memory.
// HTTPS verifies the certificate and host name; plain http:// serves a speech server on the
// school network. Redirects are not followed, so the key goes to the configured host only.
#include <chrono>
#include <string>
#include <vector>

namespace tv::speech {

struct HttpAnswer {
    bool ok = false;  // the exchange completed (any status)
    long status = 0;
    std::string content_type;
    std::string body;
    std::string error;  // why the exchange did not complete
};

struct HttpPost {
    std::string url;
    std::vector<std::string> headers;  // "Name: value"
    std::string body;
    std::chrono::seconds timeout{30};  // the whole exchange
    std::size_t max_answer_bytes = 64 * 1024 * 1024;
};

HttpAnswer http_post(const HttpPost& request);

// A short description of a refused answer for the teacher: the status and the start of the
// body when it is text.
std::string refusal_text(const HttpAnswer& answer);

}  // namespace tv::speech
