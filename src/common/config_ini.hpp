#pragma once
// config.ini: where it is looked for and how one is read, for every part that takes settings
// from it (the models, speech, the page copier).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/ini_file.hpp"
#include "common/paths.hpp"

namespace tv {

// config.ini in the program folder, then web/data/config.ini there, then web/data/config.ini
// in the resource folder when that is another folder.
std::vector<std::filesystem::path> config_candidates(const Paths& paths);

// The file read and parsed; a UTF-8 byte-order mark (Windows Notepad writes one) is no part
// of the first line. nullopt with *error when it cannot be read or is not valid.
std::optional<IniFile> read_ini_file(const std::filesystem::path& file,
                                     std::string* error = nullptr);

// The value, or fallback when the file, section or key is missing or cannot be read.
std::string get_config_value(const IniFile* ini, std::string_view section, std::string_view key,
                             std::string_view fallback);

}  // namespace tv
