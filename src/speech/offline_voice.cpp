#include "speech/offline_voice.hpp"

#include <algorithm>
#include <array>

#include "common/text.hpp"

namespace tv::speech {
namespace {

struct VoiceRow {
    std::string_view name;
    OfflineVoice voice;
};

// 温柔女声: a soft female voice, a little slow; 活力男声: a brisk male voice; 新闻播音: an even
// male voice with little melody; 故事讲述: a warm voice with wide intonation; 客服客服: a
// friendly, clear male voice; 童声活泼: a high, lively child-like voice. espeak-ng counts
// a Chinese syllable as a word: 220 "words" a minute is about 3.8 characters a second, a calm
// classroom reading pace.
const std::array<VoiceRow, 6> kVoices = {{
    {"zh-CN-XiaoxiaoNeural", {"f2", 220, 58, 55}},
    {"zh-CN-YunxiNeural", {"m3", 240, 48, 65}},
    {"zh-CN-YunjianNeural", {"m1", 235, 42, 40}},
    {"zh-CN-YunxiaNeural", {"m2", 210, 52, 75}},
    {"zh-CN-YunyangNeural", {"m4", 230, 46, 50}},
    {"zh-CN-YunyiNeural", {"f4", 245, 78, 80}},
}};

bool is_clause_mark(char32_t c) {
    static constexpr std::u32string_view kMarks = U"。，、；：！？…,.;:!?\n\r\t ";
    return kMarks.find(c) != std::u32string_view::npos || text::is_space(c);
}

}  // namespace

OfflineVoice base_voice(std::string_view voice_name) {
    for (const auto& row : kVoices)
        if (row.name == voice_name) return row.voice;
    // Neural voice names say the speaker's kind after the locale: zh-CN-Xiao… / zh-CN-Yun….
    const std::size_t last_dash = voice_name.rfind('-');
    const std::string_view speaker =
        last_dash == std::string_view::npos ? voice_name : voice_name.substr(last_dash + 1);
    if (speaker.starts_with("Yun")) return kVoices[1].voice;
    return kVoices[0].voice;
}

OfflineVoice offline_voice(const SpeechParams& params) {
    OfflineVoice v = base_voice(params.voice);
    const int percent = valid_rate(params.rate) ? rate_percent(params.rate) : 0;
    const int hz = valid_pitch(params.pitch) ? pitch_hz(params.pitch) : 0;
    v.words_per_minute = std::clamp(v.words_per_minute * (100 + percent) / 100, 80, 450);
    v.pitch = std::clamp(v.pitch + hz, 0, 99);
    return v;
}

std::string offline_text(std::string_view text) {
    constexpr std::size_t kLongestRun = 60;
    std::u32string out;
    std::size_t run = 0;
    for (char32_t c : text::to_u32(text)) {
        if (is_clause_mark(c)) {
            run = 0;
        } else if (++run > kLongestRun) {
            out += U'，';
            run = 1;
        }
        out += c;
    }
    return text::to_utf8(out);
}

}  // namespace tv::speech
