// The style list: the six built-in styles in table order, then the custom styles of the
// styles folder with their pitch and rate derived from features.json.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/fs.hpp"
#include "speech/voice_styles.hpp"
#include "speech_fixture.hpp"

namespace tv::speech {
namespace {
namespace stdfs = std::filesystem;

// Writes features.json files into a styles folder and checks the entries built from them, through
// GET /api/tts/styles, through list_styles, and for the arithmetic by calling custom_style_entry
// directly. The built-in styles take the first six places of the list, so custom ones start at
// index 6. Unreadable styles drop out of the list and leave a line in the log, which the tests
// read with printed().
class VoiceStylesTest : public testing::SpeechFixture {
  protected:
    stdfs::path styles() const { return speech_folder() / "styles"; }
    void put_style(const std::string& name, const std::string& features) {
        // Creates the missing parent folders too, so the first style of a test also makes the
        // styles folder itself.
        stdfs::create_directories(styles() / name);
        // A failed ASSERT returns from this helper alone; the calling test carries on.
        ASSERT_TRUE(fs::write_file_atomic(styles() / name / "features.json", features));
    }
    Json custom_entries() {
        Json out = Json::array();
        for (const Json& e : list_styles(styles()))
            if (e["is_custom"] == true) out.push_back(e);
        return out;
    }
};

TEST_F(VoiceStylesTest, WithoutStylesFolderTheSixBuiltInStylesInTableOrder) {
    // Removes the folder in case the fixture made one; a missing folder must give the built-in
    // list, not an error.
    stdfs::remove_all(styles());
    auto r = browser().get("/api/tts/styles");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.json["success"], true);
    const Json& styles = r.json["styles"];
    const Json expected = Json::parse(R"([
      {"name":"温柔女声","label":"温柔女声","voice":"zh-CN-XiaoxiaoNeural","rate":"-10%","pitch":"+5Hz","is_custom":false},
      {"name":"活力男声","label":"活力男声","voice":"zh-CN-YunxiNeural","rate":"+10%","pitch":"-5Hz","is_custom":false},
      {"name":"新闻播音","label":"新闻播音","voice":"zh-CN-YunjianNeural","rate":"+0%","pitch":"+0Hz","is_custom":false},
      {"name":"故事讲述","label":"故事讲述","voice":"zh-CN-YunxiaNeural","rate":"-15%","pitch":"+10Hz","is_custom":false},
      {"name":"客服客服","label":"客服客服","voice":"zh-CN-YunyangNeural","rate":"+5%","pitch":"+0Hz","is_custom":false},
      {"name":"童声活泼","label":"童声活泼","voice":"zh-CN-YunyiNeural","rate":"+20%","pitch":"+20Hz","is_custom":false}])");
    EXPECT_EQ(styles, expected);
    // Keys in the order the entry defines.
    EXPECT_EQ(
        styles[0].dump(),
        R"({"name":"温柔女声","label":"温柔女声","voice":"zh-CN-XiaoxiaoNeural","rate":"-10%","pitch":"+5Hz","is_custom":false})");
}

// One row: the JSON text of features.json and the pitch and rate strings it must give.
struct Arithmetic {
    const char* features;
    const char* pitch;
    const char* rate;
};

// The rows fit pitch = (pitch_mean - 150) / 3 and rate = (speech_rate - 150) / 7.5. For 180 and
// 120 that is 30 / 3 = +10Hz and -30 / 7.5 = -4%. A missing value counts as 150, and zero is
// written with a plus sign.
TEST_F(VoiceStylesTest, CustomPitchAndRateArithmetic) {
    const Arithmetic table[] = {
        {R"({"pitch_mean": 180, "speech_rate": 120})", "+10Hz", "-4%"},
        {R"({"pitch_mean": 140})", "-3Hz", "+0%"},
        {R"({"pitch_mean": 150, "speech_rate": 150})", "+0Hz", "+0%"},
        {R"({})", "+0Hz", "+0%"},
        // Fractions are cut toward zero on both sides of zero.
        {R"({"pitch_mean": 151, "speech_rate": 149})", "+0Hz", "+0%"},
        {R"({"pitch_mean": 146, "speech_rate": 160})", "-1Hz", "+1%"},
        {R"({"pitch_mean": 120, "speech_rate": 300})", "-10Hz", "+20%"},
        {R"({"pitch_mean": 0, "speech_rate": 0})", "-50Hz", "-20%"},
        {R"({"pitch_mean": 165.5, "speech_rate": 157.5})", "+5Hz", "+1%"},
    };
    for (const auto& row : table) {
        std::string why;
        auto e = custom_style_entry("风格", row.features, &why);
        ASSERT_TRUE(e) << row.features << ": " << why;
        EXPECT_EQ((*e)["pitch"], row.pitch) << row.features;
        EXPECT_EQ((*e)["rate"], row.rate) << row.features;
    }
}

// The first style names no voice and gets the default one; the second names its own, which must be
// kept.
TEST_F(VoiceStylesTest, CustomEntryShapeAndVoiceDefault) {
    put_style("李老师", R"({"pitch_mean": 180, "speech_rate": 120})");
    put_style("王老师", R"({"voice": "zh-CN-YunxiNeural"})");
    auto r = browser().get("/api/tts/styles");
    const Json& styles = r.json["styles"];
    ASSERT_EQ(styles.size(), 8u);
    std::map<std::string, Json> custom;
    // Keyed by name, so the test does not depend on the order in which the custom styles are
    // listed.
    for (std::size_t i = 6; i < styles.size(); ++i) custom[styles[i]["name"]] = styles[i];
    // Compared as text, which also fixes the order of the keys.
    const std::string expected =
        R"j({"name":"李老师","label":"⭐ 李老师 (自定义)","voice":"zh-CN-XiaoxiaoNeural",)j"
        R"j("rate":"-4%","pitch":"+10Hz","is_custom":true})j";
    EXPECT_EQ(custom["李老师"].dump(), expected);
    EXPECT_EQ(custom["王老师"]["voice"], "zh-CN-YunxiNeural");
}

TEST_F(VoiceStylesTest, UnreadableStylesAreSkippedWithTheirLineAndTheRestListed) {
    put_style("好的", R"({"pitch_mean": 160})");
    put_style("坏的", "{not json");
    // A number written as a string is refused, not converted.
    put_style("字符串", R"({"pitch_mean": "180"})");
    put_style("数组", R"([1, 2])");
    put_style("空值", R"({"speech_rate": null})");
    put_style("声音数字", R"({"voice": 7})");
    // Valid JSON and a number, but far too large for a pitch in whole Hz.
    put_style("太大", R"({"pitch_mean": 1e300})");
    // A folder with no features.json is passed over silently, while one whose features.json is
    // itself a folder is reported as a failure.
    stdfs::create_directories(styles() / "没有文件");
    stdfs::create_directories(styles() / "目录" / "features.json");
    ASSERT_TRUE(fs::write_file_atomic(styles() / "不是文件夹.json", "{}"));
    // Empties the log, so the later printed() holds just what the request wrote.
    printed();

    auto r = browser().get("/api/tts/styles");
    ASSERT_EQ(r.status, 200);
    const Json& styles = r.json["styles"];
    // Six built-in styles and the one readable custom style, whose pitch is (160 - 150) / 3 =
    // 3.33, cut to 3.
    ASSERT_EQ(styles.size(), 7u) << styles.dump();
    EXPECT_EQ(styles[6]["name"], "好的");
    EXPECT_EQ(styles[6]["pitch"], "+3Hz");
    const std::string log = printed();
    for (const char* name : {"坏的", "字符串", "数组", "空值", "声音数字", "太大", "目录"})
        EXPECT_NE(log.find(std::string("加载自定义风格 ") + name + " 失败: "), std::string::npos)
            << name << "\n"
            << log;
    EXPECT_EQ(log.find("没有文件"), std::string::npos);
}

TEST_F(VoiceStylesTest, FiftyCustomStylesAllListed) {
    for (int i = 0; i < 50; ++i)
        put_style("风格" + std::to_string(i), R"({"pitch_mean": 170, "speech_rate": 135})");
    const Json custom = custom_entries();
    ASSERT_EQ(custom.size(), 50u);
    for (const Json& e : custom) {
        // (170 - 150) / 3 = 6.67 is cut to 6, and (135 - 150) / 7.5 is exactly -2.
        EXPECT_EQ(e["pitch"], "+6Hz");
        EXPECT_EQ(e["rate"], "-2%");
    }
}

}  // namespace
}  // namespace tv::speech
