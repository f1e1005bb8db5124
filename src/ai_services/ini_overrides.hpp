#pragma once
// Where config.ini is looked for, and how its four sections fill the model sections.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai_services/ini_file.hpp"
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

// config.ini in the program folder, then web/data/config.ini there, then web/data/config.ini
// in the resource folder when that is another folder.
std::vector<std::filesystem::path> config_candidates(const Paths& paths);

// The first candidate that parses and has at least one section; logs what it found.
std::optional<IniFile> load_config(const Paths& paths);

// The value, or fallback when the file, section or key is missing or cannot be read.
std::string get_config_value(const IniFile* ini, std::string_view section, std::string_view key,
                             std::string_view fallback);

// Applies the INI values to the model sections of config.
void apply_ini_overrides(Json& config, const IniFile* ini);

}  // namespace tv::ai_services
