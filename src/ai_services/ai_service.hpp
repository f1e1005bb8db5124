#pragma once
// The long-lived state of the AI features, owned by the server's services: the configuration
// with its lock, the progress of running generations, and the settings of the chat call.
#include <chrono>
#include <mutex>

#include "ai_services/ai_config.hpp"
#include "ai_services/chat_call.hpp"
#include "ai_services/media_settings.hpp"
#include "ai_services/progress.hpp"
#include "common/paths.hpp"

namespace tv::ai_services {

class AiService {
  public:
    // env is read here, once; clock gives the local time for key expiry and file names.
    AiService(Paths paths, const EnvLookup& env, const Clock& clock = real_clock());
    AiService(const AiService&) = delete;
    AiService& operator=(const AiService&) = delete;

    const Paths& paths() const { return paths_; }
    AiConfigStore& config() { return config_; }
    ProgressRegistry& progress() { return progress_; }
    Clock::System::time_point now() const { return clock_.system_now(); }

    ChatSettings chat_settings() const;
    void set_chat_settings(ChatSettings settings);
    MediaSettings media_settings() const;
    void set_media_settings(MediaSettings settings);

  private:
    Paths paths_;
    const Clock& clock_;
    AiConfigStore config_;
    ProgressRegistry progress_;
    mutable std::mutex settings_lock_;
    ChatSettings chat_;
    MediaSettings media_;
};

}  // namespace tv::ai_services
