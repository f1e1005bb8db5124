#pragma once
// Limits of image and video generation: how long each provider call and download may take,
// how large a result may be, and how often and how long an asynchronous video task is
// polled. Read once at start from the environment; tests set short ones.
#include <chrono>
#include <cstdint>

#include "ai_services/ai_config.hpp"

namespace tv::ai_services {

struct MediaSettings {
    std::chrono::seconds image_call{300};
    std::chrono::seconds image_download{120};
    std::chrono::seconds video_call{600};
    std::chrono::seconds video_create{60};
    std::chrono::seconds video_status{30};
    std::chrono::seconds video_download{300};
    // TV_VIDEO_POLL_SECONDS: the pause before each status request of a video task.
    std::chrono::milliseconds poll_interval{5000};
    // TV_VIDEO_WAIT_SECONDS: how long a video task may take in all before it is given up.
    std::chrono::milliseconds poll_budget{300000};
    // TV_IMAGE_MAX_MB, TV_VIDEO_MAX_MB: the largest result that is downloaded.
    std::uint64_t image_max_bytes = 20ull << 20;
    std::uint64_t video_max_bytes = 200ull << 20;
};

// The defaults above with the environment's values where they are positive whole numbers.
MediaSettings media_settings_from(const EnvLookup& env);

}  // namespace tv::ai_services
