#pragma once
// One way of turning text into MP3 audio. The service holds up to two (the offline voice and
// an online one) and says in the log which of them spoke.
#include <string>
#include <string_view>

#include "speech/speech_params.hpp"

namespace tv::speech {

struct SynthesisResult {
    bool ok = false;
    std::string audio;  // the MP3 bytes when ok
    std::string error;  // why not, in words a teacher can act on
};

class SpeechEngine {
  public:
    virtual ~SpeechEngine() = default;
    // The engine as the log and the settings page name it, e.g. "离线 espeak-ng".
    virtual std::string label() const = 0;
    // Whether the engine can run at all (its library loaded, or its settings complete).
    virtual bool available() const = 0;
    // Why available() is false ("" when it is true).
    virtual std::string unavailable_reason() const = 0;
    // params passed the checks of speech_params.hpp.
    virtual SynthesisResult synthesize(const SpeechParams& params) = 0;
};

}  // namespace tv::speech
