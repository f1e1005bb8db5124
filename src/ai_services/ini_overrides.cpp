/*
 * Chooses a config.ini among the candidate paths and lays its values over a configuration record
 * in place. A candidate that cannot be read or has no section is passed over, so it does not keep
 * a later one from being used.
 */
#include "ai_services/ini_overrides.hpp"

#include "common/fs.hpp"
#include "common/log.hpp"
#include "common/text.hpp"

namespace tv::ai_services {

std::optional<IniFile> load_config(const Paths& paths) {
    for (const auto& candidate : config_candidates(paths)) {
        std::error_code ec;
        if (!std::filesystem::exists(candidate, ec)) continue;
        const std::string shown = fs::to_utf8(candidate);
        std::string error;
        std::optional<IniFile> ini = read_ini_file(candidate, &error);
        if (!ini) {
            log::line("[WARN] 读取 config.ini 失败 " + shown + ": " + error);
            continue;
        }
        if (ini->sections().empty()) continue;
        log::line("[OK] 已加载模型配置: " + shown);
        return ini;
    }
    log::line("[INFO] 未找到 config.ini，使用内嵌默认配置");
    return std::nullopt;
}

void apply_ini_overrides(Json& config, const IniFile* ini) {
    for (const auto& [ini_section, config_key] : kIniMap) {
        auto it = config.find(config_key);
        // Only sections already present as objects are filled; none is created here.
        if (it == config.end() || !it->is_object()) continue;
        Json& section = *it;
        for (const char* key : {"api_key", "base_url", "model"}) {
            // An INI key that is there replaces the value, also when it is empty.
            if (!ini) continue;
            if (auto value = ini->get(ini_section, key)) section[key] = *value;
        }
        const std::string models = get_config_value(ini, ini_section, "available_models", "");
        // Unlike the three keys above, an empty value here leaves the existing list alone.
        if (models.empty()) continue;
        Json list = Json::array();
        // "a, ,b" gives a and b. A value of only commas passes the check above and sets an empty
        // list.
        for (const std::string& item : text::split(models, ','))
            if (std::string name = text::trim(item); !name.empty()) list.push_back(name);
        section["available_models"] = std::move(list);
    }
}

}  // namespace tv::ai_services
