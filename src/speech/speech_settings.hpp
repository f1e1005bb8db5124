#pragma once
// The [TTS] section of config.ini: which engine speaks and how to reach an online one.
//   engine   = offline (default) | ssml | openai
//   base_url = ssml: the full synthesis address (used when no region is set);
//              openai: the API base, "/audio/speech" is added
//   api_key  = the service's key (never logged or shown in full)
//   region   = ssml: the service region, e.g. eastasia
//   model    = openai: the speech model, e.g. tts-1
//   voice    = openai: one voice for every request instead of the style's voice name
//   fallback = offline: when the online engine fails, the offline voice speaks instead
//   timeout  = seconds an online request may take (default 30)
#include <chrono>
#include <string>

#include "common/ini_file.hpp"
#include "common/json.hpp"
#include "common/paths.hpp"

namespace tv::speech {

enum class EngineKind { offline, ssml, openai };

struct SpeechSettings {
    EngineKind engine = EngineKind::offline;
    std::string base_url;
    std::string api_key;
    std::string region;
    std::string model;
    std::string voice;
    bool fallback_offline = false;
    std::chrono::seconds timeout{30};
    // Why a part of the section was not used (an unknown engine, a bad number), for the log.
    std::string warning;
};

// The settings of the TTS section (DEFAULT filling in); defaults without one.
SpeechSettings read_speech_settings(const IniFile* ini);
// From the first config.ini the AI settings also read.
SpeechSettings load_speech_settings(const Paths& paths);

std::string engine_name(EngineKind kind);

}  // namespace tv::speech
