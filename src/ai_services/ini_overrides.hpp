#pragma once
// How the four model sections of config.ini fill the model settings.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/config_ini.hpp"
#include "common/json.hpp"
#include "common/paths.hpp"

namespace tv::ai_services {

// INI section -> model section, in the order they are applied.
struct IniMapping {
    const char* ini_section;
    const char* config_key;
};
inline constexpr IniMapping kIniMap[] = {
    {"TEXT", "text_model"},
    {"IMAGE", "image_model"},
    {"VIDEO", "video_model"},
    {"VISION", "VL_model"},
};

// The first candidate that parses and has at least one section; logs what it found.
std::optional<IniFile> load_config(const Paths& paths);

// Applies the INI values to the model sections of config.
void apply_ini_overrides(Json& config, const IniFile* ini);

}  // namespace tv::ai_services
