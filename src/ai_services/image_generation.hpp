#pragma once
// The image call: one synchronous request to the provider's image endpoint, then the
// download of the picture its answer points to.
#include <filesystem>
#include <string>

#include "ai_services/media_settings.hpp"

namespace tv::ai_services {

// Asks for one 1024x1024 picture and stores it at dest. False on any failure (logged);
// nothing is left at dest then.
bool generate_image_with_qwen(const std::string& prompt, const std::string& model,
                              const std::string& base_url, const std::string& api_key,
                              const std::filesystem::path& dest, const MediaSettings& settings);

}  // namespace tv::ai_services
