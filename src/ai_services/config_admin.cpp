/*
 * Decides how the AI configuration is shown and how a posted one is merged into the record. The
 * two halves meet at the masked key: config_view gives it out in place of the real one, and
 * update_ai_config recognises it when it comes back and puts the stored key in again. The merge
 * runs inside the store's update callback, which returns true to keep the changes and false to
 * drop them.
 */
#include "ai_services/config_admin.hpp"

#include <stdexcept>

namespace tv::ai_services {
namespace {

constexpr const char* kSections[] = {"text_model", "image_model", "video_model", "VL_model"};
// Posted fields outside this list, such as site_setup, are ignored. master_key is a bare value,
// the others are sections with their own api_key.
constexpr const char* kUpdatable[] = {"master_key", "text_model", "image_model", "video_model",
                                      "VL_model"};

Json masked(const Json& key) {
    // An empty or null key is returned unmasked, so the administrator can see that none is set.
    if (!json::truthy(key)) return key;
    if (!key.is_string()) return "***";
    return mask_key(key.get_ref<const std::string&>());
}

bool is_section(const char* key) {
    for (const char* s : kSections)
        if (std::string_view(s) == key) return true;
    return false;
}

}  // namespace

Json config_view(const Json& record, bool is_admin) {
    Json out = Json::object();
    if (!is_admin) {
        const Json image = record.value("image_model", Json::object());
        const auto field = [&image](const char* key, Json fallback) {
            // The stored section may not be an object, and value() would throw on it.
            return image.is_object() ? image.value(key, fallback) : fallback;
        };
        Json view = Json::object();
        view["base_url"] = field("base_url", "");
        view["model"] = field("model", "");
        view["available_models"] = field("available_models", Json::array());
        view["api_key"] = "";
        out["image_model"] = std::move(view);
        out["is_admin"] = false;
        return out;
    }
    for (const auto& [key, value] : record.items()) {
        // The temporary key is left out altogether, even for administrators.
        if (key == "temp_key" || key == "temp_key_expiry") continue;
        out[key] = value;
    }
    if (out.contains("master_key")) out["master_key"] = masked(out["master_key"]);
    // Every key of every section, also of sections an administrator posted in odd forms.
    for (auto& [key, value] : out.items())
        if (value.is_object() && value.contains("api_key"))
            value["api_key"] = masked(value["api_key"]);
    out["is_admin"] = true;
    return out;
}

ConfigUpdate update_ai_config(AiConfigStore& store, const Json* body) {
    const Json empty = Json::object();
    const Json* posted = body && body->is_object() ? body : &empty;
    // Accepts both {"config": {...}} and the bare record.
    if (auto c = posted->find("config"); c != posted->end() && c->is_object()) posted = &*c;

    ConfigUpdate result{200, "配置已保存"};
    try {
        store.update([&](Json& config) {
            for (const char* key : kUpdatable) {
                auto it = posted->find(key);
                if (it == posted->end() || it->is_null()) continue;
                Json value = *it;
                if (std::string_view(key) == "master_key") {
                    if (is_masked_key(value)) continue;
                    config[key] = std::move(value);
                    continue;
                }
                // Taken before the assignment below overwrites the section, as the old key and
                // address are still needed.
                const Json old = config.value(key, Json());
                if (is_section(key) && value.is_object() &&
                    is_masked_key(value.value("api_key", Json()))) {
                    const Json old_url = old.is_object() ? old.value("base_url", Json()) : Json();
                    if (value.contains("base_url") && value["base_url"] != old_url) {
                        result = {400, std::string(key) +
                                           " 的 base_url 已更改，请重新填写该服务的 API "
                                           "密钥（原密钥不会发往新的地址）"};
                        // Drops the whole update: if text_model was already replaced in this loop
                        // and image_model is refused, neither is stored.
                        return false;
                    }
                    // With no stored section the key becomes "", so the mask itself is never saved
                    // as a key.
                    value["api_key"] = old.is_object() ? old.value("api_key", Json("")) : Json("");
                }
                config[key] = std::move(value);
            }
            return true;
        });
    } catch (const std::exception& e) {
        return {500, e.what()};
    }
    return result;
}

}  // namespace tv::ai_services
