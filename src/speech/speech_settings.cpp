/*
 * Turns the TTS section of an INI file into a SpeechSettings value. load_speech_settings walks the
 * candidate paths in order and passes the first usable file to read_speech_settings, which trims
 * each value it reads. An unusable engine or timeout does not stop the reading; the default stays
 * and the reason is left in the warning field.
 */
#include "speech/speech_settings.hpp"

#include "common/config_ini.hpp"
#include "common/fs.hpp"
#include "common/text.hpp"

namespace tv::speech {

std::string engine_name(EngineKind kind) {
    switch (kind) {
        case EngineKind::ssml:
            return "ssml";
        case EngineKind::openai:
            return "openai";
        case EngineKind::offline:
            break;
    }
    return "offline";
}

SpeechSettings read_speech_settings(const IniFile* ini) {
    SpeechSettings s;
    if (!ini || !ini->has_section("TTS")) return s;
    const auto value = [ini](const char* key) {
        return text::trim(get_config_value(ini, "TTS", key, ""));
    };
    const std::string engine = text::lower_ascii(value("engine"));
    if (engine == "ssml")
        s.engine = EngineKind::ssml;
    else if (engine == "openai")
        s.engine = EngineKind::openai;
    else if (!engine.empty() && engine != "offline")
        s.warning = "未知的语音引擎 “" + engine + "”，使用离线引擎";
    s.base_url = value("base_url");
    while (s.base_url.ends_with('/')) s.base_url.pop_back();
    s.api_key = value("api_key");
    s.region = value("region");
    s.model = value("model");
    s.voice = value("voice");
    s.fallback_offline = text::lower_ascii(value("fallback")) == "offline";
    if (const std::string t = value("timeout"); !t.empty()) {
        // Accepts 1 to 600: "600" is taken, while "0", "601" or "abc" keep the default of 30 and
        // leave a warning.
        if (auto n = text::parse_int(t); n && *n > 0 && *n <= 600)
            s.timeout = std::chrono::seconds(*n);
        else
            s.warning = "timeout 无效 “" + t + "”，使用 30 秒";
    }
    return s;
}

SpeechSettings load_speech_settings(const Paths& paths) {
    for (const auto& candidate : config_candidates(paths)) {
        std::error_code ec;
        if (!std::filesystem::exists(candidate, ec)) continue;
        auto ini = read_ini_file(candidate);
        // A file without sections is passed over, but one with sections and no TTS ends the search
        // with defaults.
        if (!ini || ini->sections().empty()) continue;
        // The same file the model settings come from.
        return read_speech_settings(&*ini);
    }
    return {};
}

}  // namespace tv::speech
