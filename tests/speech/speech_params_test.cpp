// The checks a request's voice, rate and pitch pass before they reach an engine, and how the
// offline voice follows rate and pitch.
#include <gtest/gtest.h>

#include "speech/offline_voice.hpp"
#include "speech/speech_params.hpp"

namespace tv::speech {
namespace {

TEST(SpeechParamsTest, VoiceRateAndPitchForms) {
    struct Row {
        const char* text;
        bool voice, rate, pitch;
    };
    // Every text goes through all three checks, so a row also states which ones must refuse it. A
    // voice may hold letters, digits and hyphens, so 5Hz and -999Hz pass as voices. Rate and pitch
    // need a sign, one to three ASCII digits and the exact unit: +100% passes, +1000% does not.
    const Row table[] = {
        {"zh-CN-XiaoxiaoNeural", true, false, false},
        {"alloy", true, false, false},
        {"+10%", false, true, false},
        {"-15%", false, true, false},
        {"+0%", false, true, false},
        {"+100%", false, true, false},
        {"+5Hz", false, false, true},
        {"-999Hz", true, false, true},
        {"", false, false, false},
        {"10%", false, false, false},
        {"+1000%", false, false, false},
        {"+%", false, false, false},
        {"+10", false, false, false},
        {"+5hz", false, false, false},
        {"5Hz", true, false, false},
        {"+5Hz ", false, false, false},
        {"+10%\n", false, false, false},
        {"+１０%", false, false, false},
        {"zh CN", false, false, false},
        {"a\"><x", false, false, false},
        {"zh_CN", false, false, false},
        {"声音", false, false, false},
    };
    for (const auto& row : table) {
        EXPECT_EQ(valid_voice(row.text), row.voice) << row.text;
        EXPECT_EQ(valid_rate(row.text), row.rate) << row.text;
        EXPECT_EQ(valid_pitch(row.text), row.pitch) << row.text;
    }
    // Sixty-four characters is the longest voice name accepted.
    EXPECT_TRUE(valid_voice(std::string(64, 'a')));
    EXPECT_FALSE(valid_voice(std::string(65, 'a')));
    EXPECT_EQ(rate_percent("-15%"), -15);
    EXPECT_EQ(pitch_hz("+20Hz"), 20);
    // Zero is written with a plus sign, because the checks refuse a rate without a sign.
    EXPECT_EQ(rate_text(0), "+0%");
    EXPECT_EQ(rate_text(-4), "-4%");
    EXPECT_EQ(pitch_text(10), "+10Hz");
}

TEST(SpeechParamsTest, OfflineVoiceFollowsStyleRateAndPitch) {
    SpeechParams p;
    const OfflineVoice base = offline_voice(p);
    EXPECT_EQ(base.variant, "f2");
    p.rate = "+20%";
    // The percentage scales the base speed in integer arithmetic: a base of 170 would give 170 *
    // 120 / 100 = 204.
    EXPECT_EQ(offline_voice(p).words_per_minute, base.words_per_minute * 120 / 100);
    // This passes the form check for a rate but would give a negative speed, so the result is held
    // at the minimum of 80.
    p.rate = "-999%";
    EXPECT_EQ(offline_voice(p).words_per_minute, 80);
    p.pitch = "+10Hz";
    EXPECT_EQ(offline_voice(p).pitch, base.pitch + 10);
    // Pitch is added to the base rather than scaled, and the sum is capped at 99.
    p.pitch = "+500Hz";
    EXPECT_EQ(offline_voice(p).pitch, 99);
    // Each table voice its own variant; unknown names by their kind.
    EXPECT_NE(base_voice("zh-CN-YunyiNeural").pitch, base_voice("zh-CN-YunjianNeural").pitch);
    EXPECT_EQ(base_voice("zh-CN-YunfengNeural").variant, base_voice("zh-CN-YunxiNeural").variant);
    EXPECT_EQ(base_voice("alloy").variant, "f2");
}

TEST(SpeechParamsTest, LongRunsWithoutPunctuationGetPauses) {
    const std::string run(300, 'a');
    // Three hundred letters with no break must gain at least one full-width comma; where it goes
    // is left open.
    const std::string out = offline_text(run);
    EXPECT_NE(out.find("，"), std::string::npos);
    const std::string sentence = "床前明月光，疑是地上霜。";
    // Text that already has punctuation at short intervals must come back byte for byte.
    EXPECT_EQ(offline_text(sentence), sentence);
}

}  // namespace
}  // namespace tv::speech
