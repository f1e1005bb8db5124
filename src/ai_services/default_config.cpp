// The installation's default provider. Every section points to the same OpenAI-compatible
// service; an installation normally names its own in config.ini. Keys ship empty.
#include "ai_services/ai_config.hpp"

namespace tv::ai_services {
namespace {

constexpr const char* kDefaultBaseUrl = "https://dashscope.aliyuncs.com/compatible-mode/v1";

Json model_section(const char* model) {
    Json s = Json::object();
    s["api_key"] = "";
    s["base_url"] = kDefaultBaseUrl;
    s["model"] = model;
    s["available_models"] = Json::array({model});
    return s;
}

std::string from_env(const EnvLookup& env, const char* name) {
    auto v = env ? env(name) : std::nullopt;
    return v.value_or("");
}

}  // namespace

Json default_ai_config(const EnvLookup& env) {
    Json c = Json::object();
    c["master_key"] = from_env(env, "AI_MASTER_KEY");
    c["temp_key"] = from_env(env, "AI_TEMP_KEY");
    c["temp_key_expiry"] = from_env(env, "AI_TEMP_KEY_EXPIRY");
    c["text_model"] = model_section(kFallbackTextModel);
    c["image_model"] = model_section("qwen-image");
    c["VL_model"] = model_section("qwen-vl-max");
    c["video_model"] = model_section("wan2.2-t2v-plus");
    c["site_setup"] = Json{{"public_file_for_teacher", "true"}};
    c["current_model_index"] = 0;
    return c;
}

}  // namespace tv::ai_services
