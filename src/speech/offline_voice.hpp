#pragma once
// How the offline engine renders a request: the six voices of the style table, each mapped to
// an espeak-ng variant of its Mandarin voice with a speed and pitch that fit its style, then
// moved by the request's rate and pitch texts.
#include <string>
#include <string_view>

#include "speech/speech_params.hpp"

namespace tv::speech {

struct OfflineVoice {
    std::string variant;  // espeak-ng voice variant (female, male, child-like)
    int words_per_minute = 175;
    int pitch = 50;  // espeak's 0..100 base pitch, 50 = the variant's normal
    int range = 50;  // 0..100 pitch range, 50 = normal intonation
};

// The voice name's base settings: the six table voices by name; other names by the naming of
// the neural voices ("Xiao…" female, "Yun…" male), anything else as the default voice.
OfflineVoice base_voice(std::string_view voice_name);

// The base moved by rate ("+10%": 10% faster) and pitch ("+5Hz": about 5 Hz higher, one
// espeak pitch step each), kept inside what espeak accepts.
OfflineVoice offline_voice(const SpeechParams& params);

// The text as the renderer should get it: a run of more than 60 characters without a clause
// mark gets a pause mark, since espeak-ng cannot shape one very long clause.
std::string offline_text(std::string_view text);

}  // namespace tv::speech
