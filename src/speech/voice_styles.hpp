#pragma once
// The voice styles a page can choose from: six built in, then the custom ones whose
// features.json files were placed below the speech folder's "styles" folder.
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"

namespace tv::speech {

struct BuiltinStyle {
    std::string_view name;
    std::string_view voice;
    std::string_view rate;
    std::string_view pitch;
};

// `VOICE_STYLES`, in the order the list shows them.
inline constexpr std::array<BuiltinStyle, 6> kVoiceStyles = {{
    {"温柔女声", "zh-CN-XiaoxiaoNeural", "-10%", "+5Hz"},
    {"活力男声", "zh-CN-YunxiNeural", "+10%", "-5Hz"},
    {"新闻播音", "zh-CN-YunjianNeural", "+0%", "+0Hz"},
    {"故事讲述", "zh-CN-YunxiaNeural", "-15%", "+10Hz"},
    {"客服客服", "zh-CN-YunyangNeural", "+5%", "+0Hz"},
    {"童声活泼", "zh-CN-YunyiNeural", "+20%", "+20Hz"},
}};

// The pitch and rate texts of a custom style from its features: pitch p = (pitch_mean −
// 150) ÷ 30, number p × 10 cut toward zero; rate r = (speech_rate − 150) ÷ 150 × 20, cut
// toward zero. nullopt (with the reason) when the numbers do not give a usable text.
std::optional<std::string> custom_pitch(double pitch_mean, std::string* why = nullptr);
std::optional<std::string> custom_rate(double speech_rate, std::string* why = nullptr);

// The entry of a custom style from the text of its features.json; nullopt with the reason
// when the text is not a JSON object with usable values.
std::optional<Json> custom_style_entry(const std::string& name, std::string_view features,
                                       std::string* why);

// `api_tts_styles`: the six built-in entries, then one per sub-folder of styles_dir holding a
// features.json, in listing order. A style that cannot be read is left out after the line
// "加载自定义风格 <name> 失败: <reason>".
Json list_styles(const std::filesystem::path& styles_dir);

}  // namespace tv::speech
