#pragma once
// What one synthesis is asked for, and the rules its parts must meet before they reach an
// engine: the voice, rate and pitch end up in an SSML document, a JSON body or the offline
// engine's settings, so only their plain forms pass.
#include <optional>
#include <string>
#include <string_view>

namespace tv::speech {

inline constexpr std::string_view kDefaultVoice = "zh-CN-XiaoxiaoNeural";
inline constexpr std::string_view kDefaultRate = "+0%";
inline constexpr std::string_view kDefaultPitch = "+0Hz";
// The longest text one request may have read, in characters (code points).
inline constexpr std::size_t kMaxTextChars = 5000;

struct SpeechParams {
    std::string text;
    std::string voice = std::string(kDefaultVoice);
    std::string rate = std::string(kDefaultRate);
    std::string pitch = std::string(kDefaultPitch);
};

// voice: [A-Za-z0-9-]{1,64}; rate: [+-] and 1 to 3 digits and "%"; pitch: the same with "Hz".
bool valid_voice(std::string_view voice);
bool valid_rate(std::string_view rate);
bool valid_pitch(std::string_view pitch);

// The signed number of a rate or pitch text that passed its check ("-15%" -> -15).
int rate_percent(std::string_view rate);
int pitch_hz(std::string_view pitch);

// A signed whole number as a rate or pitch text: "+" for 0 and above ("+0%", "-4%", "+10Hz").
std::string rate_text(long long percent);
std::string pitch_text(long long hz);

}  // namespace tv::speech
