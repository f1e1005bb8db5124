// The offline voice really speaks: espeak-ng's Mandarin voice rendered in this process and
// encoded by LAME gives MP3 frames a decoder accepts, as long as the text needs.
#include <gtest/gtest.h>

#include <future>

#include "mp3_frames.hpp"
#include "speech/offline_engine.hpp"
#include "speech_fixture.hpp"

namespace tv::speech {
namespace {

// Twenty syllables and four punctuation marks, 24 characters in all, which is the count the route
// test expects in the log.
const char* kPoem = "床前明月光，疑是地上霜。举头望明月，低头思故乡。";

// Builds a new engine for each call. The availability check is an EXPECT because ASSERT macros
// cannot be used in a function that returns a value, so synthesis is attempted even when the check
// fails.
SynthesisResult speak(const std::string& text, const char* voice = "zh-CN-XiaoxiaoNeural",
                      const char* rate = "+0%", const char* pitch = "+0Hz") {
    OfflineEngine engine;
    EXPECT_TRUE(engine.available()) << engine.unavailable_reason();
    SpeechParams p;
    p.text = text;
    p.voice = voice;
    p.rate = rate;
    p.pitch = pitch;
    return engine.synthesize(p);
}

TEST(OfflineEngineTest, SpeaksChineseAsWholeMp3Frames) {
    const SynthesisResult r = speak(kPoem);
    ASSERT_TRUE(r.ok) << r.error;
    auto info = testing::read_mp3(r.audio);
    ASSERT_TRUE(info) << "no MP3 frame at the start";
    EXPECT_EQ(info->layer, 3);
    EXPECT_EQ(info->version, 2);  // MPEG-2: espeak-ng renders at 22 050 Hz
    EXPECT_EQ(info->sample_rate, 22050);
    EXPECT_EQ(info->bitrate_kbps, 48);
    EXPECT_TRUE(info->whole);
    // Twenty syllables and three pauses: several seconds, not a click.
    EXPECT_GT(info->seconds, 3.0);
    EXPECT_LT(info->seconds, 20.0);
}

TEST(OfflineEngineTest, RateAndStyleChangeTheVoice) {
    const auto slow = testing::read_mp3(speak(kPoem, "zh-CN-XiaoxiaoNeural", "-50%").audio);
    const auto fast = testing::read_mp3(speak(kPoem, "zh-CN-XiaoxiaoNeural", "+50%").audio);
    ASSERT_TRUE(slow && fast);
    // The nominal speeds, 50% and 150%, differ threefold. Asking for a factor of only 1.5 leaves
    // room for parts of the audio that do not scale exactly.
    EXPECT_GT(slow->seconds, fast->seconds * 1.5);
    const SynthesisResult child = speak(kPoem, "zh-CN-YunyiNeural", "+0%", "+20Hz");
    const SynthesisResult news = speak(kPoem, "zh-CN-YunjianNeural");
    ASSERT_TRUE(child.ok && news.ok);
    EXPECT_NE(child.audio, news.audio);
}

TEST(OfflineEngineTest, MarkupAndLongUnbrokenTextAreReadAsText) {
    std::string run;
    // Forty copies of ten characters make a run of 400 with no punctuation. The 30-second minimum
    // below shows that the run was still spoken after the markup and the ampersand.
    for (int i = 0; i < 40; ++i) run += "春眠不觉晓处处闻啼鸟";
    const SynthesisResult r = speak("<speak>你好</speak> & " + run);
    ASSERT_TRUE(r.ok) << r.error;
    auto info = testing::read_mp3(r.audio);
    ASSERT_TRUE(info);
    EXPECT_GT(info->seconds, 30.0);
}

TEST(OfflineEngineTest, ParallelRequestsAreSerialisedSafely) {
    std::vector<std::future<SynthesisResult>> results;
    // launch::async makes each call run on its own thread. The default policy could defer them
    // until get(), and they would then run one after another.
    for (int i = 0; i < 4; ++i)
        results.push_back(std::async(std::launch::async, [] { return speak("同学们好。"); }));
    std::vector<double> seconds;
    for (auto& f : results) {
        const SynthesisResult r = f.get();
        ASSERT_TRUE(r.ok) << r.error;
        auto info = testing::read_mp3(r.audio);
        ASSERT_TRUE(info && info->whole);
        // Lengths are compared with the first one within five percent, so a first render of 2.0 s
        // allows 1.9 to 2.1 s.
        seconds.push_back(info->seconds);
    }
    // Each render whole and of the same length: none took another's samples.
    for (double s : seconds) EXPECT_NEAR(s, seconds[0], 0.05 * seconds[0]);
}

// Its test does not call install or install_fake, so the request reaches the speech service the
// server set up itself.
class OfflineRouteTest : public testing::SpeechFixture {};

TEST_F(OfflineRouteTest, TheServerSpeaksOfflineByDefault) {
    auto r = browser().post_json("/api/tts/generate",
                                 {{"text", kPoem}, {"rate", "-10%"}, {"pitch", "+5Hz"}});
    ASSERT_EQ(r.status, 200) << r.response.body;
    auto info = testing::read_mp3(r.response.body);
    ASSERT_TRUE(info);
    EXPECT_GT(info->seconds, 3.0);
    // The log counts characters, not bytes: the poem's 24 characters take 72 bytes in UTF-8.
    EXPECT_NE(printed().find("（离线 espeak-ng，24 字）"), std::string::npos);
}

}  // namespace
}  // namespace tv::speech
