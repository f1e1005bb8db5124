/*
 * Builds the shared state of the AI features and hands out the chat and media settings as copies
 * under one lock, so a request keeps its snapshot while another thread replaces them.
 */
#include "ai_services/ai_service.hpp"

namespace tv::ai_services {

// The clock is held by reference and must outlive the service.
AiService::AiService(Paths paths, const EnvLookup& env, const Clock& clock)
    : paths_(paths),
      clock_(clock),
      config_(paths, default_ai_config(env), clock),
      progress_(std::chrono::minutes(30), 1000, clock),
      media_(media_settings_from(env)) {}

ChatSettings AiService::chat_settings() const {
    std::lock_guard lock(settings_lock_);
    return chat_;
}

void AiService::set_chat_settings(ChatSettings settings) {
    std::lock_guard lock(settings_lock_);
    chat_ = settings;
}

MediaSettings AiService::media_settings() const {
    std::lock_guard lock(settings_lock_);
    return media_;
}

void AiService::set_media_settings(MediaSettings settings) {
    std::lock_guard lock(settings_lock_);
    media_ = settings;
}

}  // namespace tv::ai_services
