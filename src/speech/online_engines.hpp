#pragma once
// The two online voices:
//  - SsmlEngine: a neural speech REST service that takes an SSML document
//    (speak > voice name=… > prosody rate pitch) with the key in
//    "Ocp-Apim-Subscription-Key" and answers MP3; the style table's voice names are its own.
//  - OpenAiSpeechEngine: an OpenAI-compatible POST <base_url>/audio/speech with
//    {model, voice, input, response_format: "mp3"}, as cloud providers and speech servers on
//    the school network offer it.
#include <string>

#include "speech/speech_engine.hpp"
#include "speech/speech_settings.hpp"

namespace tv::speech {

class SsmlEngine : public SpeechEngine {
  public:
    explicit SsmlEngine(SpeechSettings settings) : s_(std::move(settings)) {}
    std::string label() const override { return "在线 SSML 神经语音"; }
    bool available() const override { return unavailable_reason().empty(); }
    std::string unavailable_reason() const override;
    SynthesisResult synthesize(const SpeechParams& params) override;

    // The synthesis address of the region when one is set, else base_url.
    std::string endpoint() const;
    // The document sent for params (voice, rate and pitch already checked; text escaped).
    static std::string ssml_document(const SpeechParams& params);

  private:
    SpeechSettings s_;
};

class OpenAiSpeechEngine : public SpeechEngine {
  public:
    explicit OpenAiSpeechEngine(SpeechSettings settings) : s_(std::move(settings)) {}
    std::string label() const override { return "在线 OpenAI 兼容语音"; }
    bool available() const override { return unavailable_reason().empty(); }
    std::string unavailable_reason() const override;
    SynthesisResult synthesize(const SpeechParams& params) override;

    // The JSON body for params: the settings' voice when one is set, else the request's;
    // a rate other than +0% becomes `speed` (1 + percent / 100). The API has no pitch.
    Json request_body(const SpeechParams& params) const;

  private:
    SpeechSettings s_;
};

}  // namespace tv::speech
