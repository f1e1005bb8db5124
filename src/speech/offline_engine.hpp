#pragma once
// The offline voice: espeak-ng's Mandarin voice rendered in this process, encoded to MP3 with
// LAME. espeak-ng keeps one voice, one set of parameters and one output callback for the
// whole process and is not thread-safe, so every use of it goes through one lock.
#include <string>

#include "speech/speech_engine.hpp"

namespace tv::speech {

class OfflineEngine : public SpeechEngine {
  public:
    // Loads espeak-ng (once per process) and checks its Mandarin voice; available() says
    // whether that worked, load_error() why not.
    OfflineEngine();

    std::string label() const override { return "离线 espeak-ng"; }
    bool available() const override { return available_; }
    std::string unavailable_reason() const override { return load_error_; }
    SynthesisResult synthesize(const SpeechParams& params) override;

  private:
    bool available_ = false;
    std::string load_error_;
};

}  // namespace tv::speech
