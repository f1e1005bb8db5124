/*
 * Builds the media limits by laying valid environment values over the defaults of MediaSettings; a
 * value that is missing or does not pass positive() leaves its default in place.
 */
#include "ai_services/media_settings.hpp"

#include <charconv>
#include <optional>
#include <string>

namespace tv::ai_services {
namespace {

std::optional<std::uint64_t> positive(const EnvLookup& env, const char* name) {
    const auto value = env(name);
    if (!value) return std::nullopt;
    std::uint64_t n = 0;
    const char* end = value->data() + value->size();
    const auto [p, ec] = std::from_chars(value->data(), end, n);
    // p != end refuses trailing text such as "5s". The upper bound also keeps the shift by 20
    // below far from overflowing 64 bits.
    if (ec != std::errc() || p != end || n == 0 || n > 1'000'000) return std::nullopt;
    return n;
}

}  // namespace

MediaSettings media_settings_from(const EnvLookup& env) {
    MediaSettings s;
    if (auto n = positive(env, "TV_VIDEO_POLL_SECONDS")) s.poll_interval = std::chrono::seconds(*n);
    if (auto n = positive(env, "TV_VIDEO_WAIT_SECONDS")) s.poll_budget = std::chrono::seconds(*n);
    // Megabytes to bytes: 20 becomes 20,971,520.
    if (auto n = positive(env, "TV_IMAGE_MAX_MB")) s.image_max_bytes = *n << 20;
    if (auto n = positive(env, "TV_VIDEO_MAX_MB")) s.video_max_bytes = *n << 20;
    return s;
}

}  // namespace tv::ai_services
