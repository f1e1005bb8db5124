/*
 * Lists the places where config.ini may lie, turns one such file into a parsed IniFile and looks
 * up values with a fallback; choosing among the candidates is left to the caller.
 */
#include "common/config_ini.hpp"

#include "common/fs.hpp"

namespace tv {

std::vector<std::filesystem::path> config_candidates(const Paths& paths) {
    std::vector<std::filesystem::path> out = {paths.exe_dir / "config.ini",
                                              paths.exe_dir / "web" / "data" / "config.ini"};
    // Resolved paths are compared so that two spellings of one folder do not list the same file
    // twice.
    if (fs::resolve(paths.resource_dir) != fs::resolve(paths.exe_dir))
        out.push_back(paths.resource_dir / "web" / "data" / "config.ini");
    return out;
}

std::optional<IniFile> read_ini_file(const std::filesystem::path& file, std::string* error) {
    auto content = fs::read_file(file, error);
    if (!content) return std::nullopt;
    if (content->starts_with("\xEF\xBB\xBF")) content->erase(0, 3);
    return IniFile::parse(*content, error);
}

std::string get_config_value(const IniFile* ini, std::string_view section, std::string_view key,
                             std::string_view fallback) {
    // A null ini simply gives the fallback, so a caller without a file needs no check of its own.
    if (!ini) return std::string(fallback);
    return ini->get(section, key).value_or(std::string(fallback));
}

}  // namespace tv
