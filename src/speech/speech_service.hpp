#pragma once
// Speech synthesis as the routes use it: the style list, generation into the speech folder
// (我的课件/speech) through the configured engine, the files made so far, and the engine
// the settings page shows. One instance per server.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "common/json.hpp"
#include "common/paths.hpp"
#include "speech/speech_engine.hpp"
#include "speech/speech_settings.hpp"
#include "speech/synthesis_gate.hpp"

namespace tv::speech {

struct SpeechLimits {
    GateLimits gate;
    int per_address = 30;  // generations per address and window
    double window_seconds = 60;
};

// The outcome of one generation: the audio and its file name, or the refusal.
struct GenerateAnswer {
    int status = 200;
    std::string error;    // when status != 200
    int retry_after = 0;  // seconds, for 429 and 503
    std::string filename;
    std::string audio;
    std::string engine;  // the label of the engine that spoke
};

class SpeechService {
  public:
    // offline: the offline engine (may be unavailable); online: the configured online engine
    // or null when the settings choose the offline one.
    SpeechService(Paths paths, SpeechSettings settings, std::unique_ptr<SpeechEngine> offline,
                  std::unique_ptr<SpeechEngine> online, const Clock& clock = real_clock(),
                  SpeechLimits limits = {});
    SpeechService(const SpeechService&) = delete;
    SpeechService& operator=(const SpeechService&) = delete;

    // The server's service: engines from config.ini's [TTS] section.
    static std::unique_ptr<SpeechService> create(const Paths& paths,
                                                 const Clock& clock = real_clock());

    std::filesystem::path folder() const;         // 我的课件/speech
    std::filesystem::path styles_folder() const;  // 我的课件/speech/styles

    // Whether an engine is there to ask: an online one configured, or the offline one loaded
    // ("TTS服务未安装" otherwise).
    bool can_speak() const;
    Json styles() const;
    // body: the parsed request body, or null when it did not parse; raw_body: as received.
    GenerateAnswer generate(const Json* body, std::string_view raw_body,
                            const std::string& address);
    // The MP3 files of the speech folder, newest first: {name, size, modified, url}.
    Json files() const;
    // The configured engine for the settings page; details (address, masked key) for admins.
    Json engine_info(bool details) const;
    const SynthesisGate& gate() const { return gate_; }

  private:
    std::optional<std::string> checked_params(const Json& body, SpeechParams& out) const;
    SynthesisResult speak(const SpeechParams& params, std::string& engine);

    Paths paths_;
    SpeechSettings settings_;
    std::unique_ptr<SpeechEngine> offline_;
    std::unique_ptr<SpeechEngine> online_;
    const Clock& clock_;  // names the files, counts the rate
    SynthesisGate gate_;
    AddressRateLimit per_address_;
};

}  // namespace tv::speech
