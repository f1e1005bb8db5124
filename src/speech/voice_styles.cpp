/*
 * Builds the JSON list of voice styles. list_styles first adds the built-in table, then visits the
 * sub-folders of the styles folder and hands each features.json text to custom_style_entry. That
 * function checks the values and turns the two measured numbers into pitch and rate texts through
 * custom_pitch and custom_rate. A failure travels back as nullopt with a reason in why, and costs
 * only the style concerned.
 */
#include "speech/voice_styles.hpp"

#include <cmath>
#include <system_error>

#include "common/fs.hpp"
#include "common/log.hpp"
#include "speech/speech_params.hpp"

namespace tv::speech {
namespace {
namespace stdfs = std::filesystem;

// A whole number of a text, or nullopt when the value cannot be one (too large, not finite).
std::optional<long long> cut_toward_zero(double value, std::string* why) {
    // The bound keeps the cast below defined: converting NaN, infinity or a double beyond the
    // range of long long is undefined behaviour.
    if (!std::isfinite(value) || std::fabs(value) > 1e15) {
        if (why) *why = "数值超出范围";
        return std::nullopt;
    }
    return static_cast<long long>(std::trunc(value));
}

// A number from the features, the default when the key is absent; nullopt when it is there
// but not a number.
std::optional<double> number_at(const Json& features, const char* key, double fallback,
                                std::string* why) {
    auto it = features.find(key);
    if (it == features.end()) return fallback;
    if (!it->is_number()) {
        if (why) *why = std::string(key) + " 必须是数字";
        return std::nullopt;
    }
    return it->get<double>();
}

Json builtin_entry(const BuiltinStyle& style) {
    Json e = Json::object();
    e["name"] = style.name;
    e["label"] = style.name;
    e["voice"] = style.voice;
    e["rate"] = style.rate;
    e["pitch"] = style.pitch;
    e["is_custom"] = false;
    return e;
}

}  // namespace

// A mean of 180 gives p = 1 and the number 10; 140 gives -3.33, which is cut to -3, not rounded
// down to -4.
std::optional<std::string> custom_pitch(double pitch_mean, std::string* why) {
    const double p = (pitch_mean - 150) / 30;
    auto n = cut_toward_zero(p * 10, why);
    if (!n) return std::nullopt;
    return pitch_text(*n);
}

// A speech rate of 225 gives 75 / 150 * 20 = 10, and 150 gives 0.
std::optional<std::string> custom_rate(double speech_rate, std::string* why) {
    const double r = (speech_rate - 150) / 150 * 20;
    auto n = cut_toward_zero(r, why);
    if (!n) return std::nullopt;
    return rate_text(*n);
}

std::optional<Json> custom_style_entry(const std::string& name, std::string_view features,
                                       std::string* why) {
    std::string error;
    auto parsed = json::try_parse(features, &error);
    if (!parsed) {
        if (why) *why = error;
        return std::nullopt;
    }
    if (!parsed->is_object()) {
        if (why) *why = "features.json 必须是 JSON 对象";
        return std::nullopt;
    }
    // 150 is the neutral point of both formulas, so a missing key means no shift. A key that is
    // present with another type, even null, rejects the whole style.
    auto pitch_mean = number_at(*parsed, "pitch_mean", 150, why);
    if (!pitch_mean) return std::nullopt;
    auto speech_rate = number_at(*parsed, "speech_rate", 150, why);
    if (!speech_rate) return std::nullopt;
    std::string voice(kDefaultVoice);
    if (auto it = parsed->find("voice"); it != parsed->end()) {
        if (!it->is_string()) {
            if (why) *why = "voice 必须是文本";
            return std::nullopt;
        }
        voice = it->get<std::string>();
    }
    auto pitch = custom_pitch(*pitch_mean, why);
    if (!pitch) return std::nullopt;
    auto rate = custom_rate(*speech_rate, why);
    if (!rate) return std::nullopt;

    Json e = Json::object();
    e["name"] = name;
    e["label"] = "⭐ " + name + " (自定义)";
    e["voice"] = voice;
    e["rate"] = *rate;
    e["pitch"] = *pitch;
    e["is_custom"] = true;
    return e;
}

Json list_styles(const stdfs::path& styles_dir) {
    Json styles = Json::array();
    for (const auto& style : kVoiceStyles) styles.push_back(builtin_entry(style));

    std::error_code ec;
    if (!stdfs::is_directory(styles_dir, ec)) return styles;
    stdfs::directory_iterator it(styles_dir, ec), end;
    // An error while advancing ends the loop, and the styles gathered so far are still returned.
    for (; !ec && it != end; it.increment(ec)) {
        // Kept apart from ec, so that a failed check on one entry does not end the whole listing.
        std::error_code entry_ec;
        if (!it->is_directory(entry_ec)) continue;
        const stdfs::path features = it->path() / "features.json";
        if (!stdfs::exists(features, entry_ec)) continue;
        const std::string name = fs::to_utf8(it->path().filename());
        std::string why;
        std::optional<Json> entry;
        // Reading and parsing both report through why, so the single log line below serves either
        // failure.
        if (auto text = fs::read_file(features, &why))
            entry = custom_style_entry(name, *text, &why);
        if (!entry) {
            log::line("加载自定义风格 " + name + " 失败: " + why);
            continue;
        }
        styles.push_back(std::move(*entry));
    }
    return styles;
}

}  // namespace tv::speech
