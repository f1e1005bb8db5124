#include "ai_services/config_ini_save.hpp"

#include <optional>
#include <vector>

#include "ai_services/ini_edit.hpp"
#include "ai_services/ini_overrides.hpp"
#include "common/fs.hpp"
#include "common/ini_file.hpp"
#include "common/log.hpp"
#include "common/secret_file.hpp"
#include "common/text.hpp"

namespace tv::ai_services {
namespace {

struct Target {
    std::filesystem::path file;  // where to write
    std::string shown;           // how the administrator is told where
    std::string text;            // what to start from
};

struct Candidate {
    bool exists = false;
    std::optional<std::string> text;
    std::optional<IniFile> ini;
    std::string error;
};

Candidate read_candidate(const std::filesystem::path& file) {
    Candidate c;
    std::error_code ec;
    c.exists = std::filesystem::exists(file, ec);
    if (!c.exists) return c;
    c.text = fs::read_file(file, &c.error);
    if (!c.text) return c;
    std::string_view body = *c.text;
    if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
    c.ini = IniFile::parse(body, &c.error);
    return c;
}

// The file the next start reads, when it lies in the program folder; else a new config.ini
// there that starts from the text in effect (the shipped one's comments and DEFAULT kept).
// A file in the way that cannot be read is never overwritten.
std::optional<Target> choose_target(const Paths& paths, std::string& why) {
    const auto candidates = config_candidates(paths);
    const char* shown[] = {"程序文件夹的 config.ini", "程序文件夹的 web/data/config.ini"};
    std::optional<std::string> in_effect;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        Candidate c = read_candidate(candidates[i]);
        if (!c.exists) continue;
        if (i == 0 && !c.ini) {
            log::line("[WARN] config.ini 无法读取，未写入 AI 设置: " + fs::to_utf8(candidates[i]) +
                      ": " + c.error);
            // A read failure's text names the server path; a parse failure's says the line.
            why = "程序文件夹的 config.ini 无法读取（" + (c.text ? c.error : "读取失败") +
                  "），请先修正或移走它";
            return std::nullopt;
        }
        if (!c.ini || c.ini->sections().empty()) continue;
        if (i < 2) return Target{candidates[i], shown[i], *c.text};
        in_effect = *c.text;
        break;
    }
    Candidate first = read_candidate(candidates[0]);
    if (first.exists) return Target{candidates[0], shown[0], *first.text};
    return Target{candidates[0], shown[0], in_effect.value_or("")};
}

std::string text_of(const Json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_null()) return "";
    return v.dump();
}

std::vector<std::string> model_list(const Json& v) {
    std::vector<std::string> out;
    if (!v.is_array()) return out;
    for (const Json& item : v)
        if (std::string name = text::trim(text_of(item)); !name.empty()) out.push_back(name);
    return out;
}

}  // namespace

ConfigIniSave save_config_ini(const Paths& paths, const Json& record, const Json& defaults) {
    std::string why;
    const std::optional<Target> target = choose_target(paths, why);
    if (!target) return {409, why};
    std::string_view body = target->text;
    if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
    const std::optional<IniFile> now = IniFile::parse(body);
    // What a start would build from the file as it is: only the differences are written.
    Json fresh = defaults;
    apply_ini_overrides(fresh, now ? &*now : nullptr);

    std::vector<IniAssignment> changes;
    const auto change = [&changes](const char* section, const char* config_key, const char* key,
                                   const std::string& value) -> std::optional<ConfigIniSave> {
        auto written = ini_value_text(value);
        if (!written)
            return ConfigIniSave{
                400, std::string(config_key) + "." + key + " 含有换行，无法写入 config.ini"};
        changes.push_back({section, key, *written});
        return std::nullopt;
    };
    for (const auto& [ini_section, config_key] : kIniMap) {
        auto it = record.find(config_key);
        if (it == record.end() || !it->is_object()) continue;
        const Json& section = *it;
        const Json& start = fresh.value(config_key, Json::object());
        for (const char* key : {"api_key", "base_url", "model"}) {
            const std::string value = text::trim(text_of(section.value(key, Json(""))));
            if (start.is_object() && text_of(start.value(key, Json(""))) == value) continue;
            if (auto refused = change(ini_section, config_key, key, value)) return *refused;
        }
        // An empty list in the file means "the built-in list", the nearest it can hold.
        const auto models = model_list(section.value("available_models", Json()));
        if (start.is_object() && model_list(start.value("available_models", Json())) == models)
            continue;
        std::string joined;
        for (const std::string& m : models) joined += (joined.empty() ? "" : ", ") + m;
        if (auto refused = change(ini_section, config_key, "available_models", joined))
            return *refused;
    }

    const std::string updated = set_ini_values(target->text, changes);
    std::string error;
    // A replaced file would keep its old bits; the keys in it are for the owner only.
    std::error_code ec;
    if (std::filesystem::exists(target->file, ec))
        std::filesystem::permissions(
            target->file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
            ec);
    if (!fs::write_secret_file_atomic(target->file, updated, &error)) {
        log::line("[ERROR] 写入 config.ini 失败: " + error);
        return {500, "写入 config.ini 失败，详见服务器日志"};
    }
    // The values are never logged: they include the keys.
    log::line("[OK] AI 设置已写入 " + fs::to_utf8(target->file) + "（" +
              std::to_string(changes.size()) + " 项更改）");
    return {200, "AI 设置已保存到" + target->shown + "，重启后仍然有效"};
}

}  // namespace tv::ai_services
