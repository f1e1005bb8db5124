#pragma once
// The chat call that writes a page: one OpenAI-compatible chat completion, asked for as a
// stream of server-sent events so that progress can be shown while the model writes; a
// provider that refuses streaming is asked once more for a plain answer.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ai_services/ai_http.hpp"
#include "common/json.hpp"

namespace tv::ai_services {

inline constexpr int kChatMaxTokens = 65536;
inline constexpr double kChatTemperature = 0.7;

struct ChatSettings {
    HttpTimeouts timeouts;
    // An answer larger than this (as sent, before decoding) is not a page: the call fails.
    std::size_t max_answer_bytes = 32u << 20;
};

// The text received so far and its length in characters, each time it grows.
using OnProgress = std::function<void(std::string_view content, std::size_t chars)>;

// The fixed system message of page generation.
const std::string& chat_system_text();

// The request body: model, the system and user messages, max_tokens, temperature and, when
// streaming, "stream": true.
Json chat_request_body(const std::string& prompt, const std::string& model, bool stream);

// The page cut out of the model's answer, or nullopt (after a log line) on any failure.
std::optional<std::string> call_ai_model_for_html(
    const std::string& prompt, const std::string& model, const std::string& base_url,
    const std::string& api_key, const ChatSettings& settings, const OnProgress& on_progress = {});

}  // namespace tv::ai_services
