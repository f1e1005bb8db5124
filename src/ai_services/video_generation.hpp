#pragma once
// The video call, in the provider's two forms: an OpenAI-compatible synchronous request, or
// (for a base URL naming DashScope) an asynchronous task that is created, polled until it
// ends, and whose video is then downloaded.
#include <filesystem>
#include <string>

#include "ai_services/media_settings.hpp"
#include "ai_services/progress.hpp"

namespace tv::ai_services {

struct VideoJob {
    std::string prompt;
    std::string model;
    std::string base_url;
    std::string api_key;
    std::filesystem::path dest;
};

// Makes the video and stores it at job.dest. The provider's progress goes to `progress`
// (stage and task status). False on any failure (logged); nothing is left at dest then.
bool generate_video_with_api(const VideoJob& job, const MediaSettings& settings,
                             ProgressTicket& progress);

// Where a DashScope task is created: the base URL when it ends with "/generation", else
// the base URL and "generation" (with a "/" between when needed).
std::string dashscope_creation_url(const std::string& base_url);
// Where a task's status is read: the scheme and host of the base URL, "/api/v1/tasks/" and
// the id. Built from the host alone, so a base URL that already holds the API prefix does
// not give it twice.
std::string dashscope_status_url(const std::string& base_url, const std::string& task_id);

}  // namespace tv::ai_services
