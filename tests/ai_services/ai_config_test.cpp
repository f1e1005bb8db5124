// Building the AI configuration (defaults, environment, config.ini candidates), the choice of
// the text-model key with its expiry, the model rotation, and key masking.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <thread>

#include "ai_services/ai_config.hpp"
#include "ai_services/ini_overrides.hpp"
#include "common/clock.hpp"
#include "common/log.hpp"

namespace tv::ai_services {
namespace {
namespace stdfs = std::filesystem;
using Clock = std::chrono::system_clock;

// Checks how the AI settings are put together from built-in defaults, environment values and the
// first usable config.ini, and how a key and a model are then chosen from them. A test writes its
// files into a temporary program folder, makes a store, and the first read of that store fixes the
// configuration; later changes go through update(). Files must therefore be written before the
// first get_ai_config(). Log lines are checked through printed(), which empties the log, so a
// second call returns only what was logged in between.
std::string printed() {
    std::string all;
    for (const auto& piece : log::drain()) all += piece;
    return all;
}

// The returned lookup owns a copy of the map, so it may outlive the caller's. A name not in the
// map gives nullopt, while a variable set to "" gives an empty string, and the real environment is
// never consulted.
EnvLookup env_of(std::map<std::string, std::string> vars) {
    return [vars](const char* name) -> std::optional<std::string> {
        auto it = vars.find(name);
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
}

Clock::time_point local_time(int y, int mo, int d, int h, int mi, int s) {
    std::tm tm{};
    // std::tm counts years from 1900 and months from 0, so September 2025 is stored as 125 and 8.
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    // -1 lets mktime work out whether daylight saving applies on that date; a fixed value could
    // shift the result by an hour in some zones.
    tm.tm_isdst = -1;
    return Clock::from_time_t(std::mktime(&tm));
}

// Gives each test its own folder and a clock that moves only when told to, so neither a real
// config.ini nor the current time can change a result.
class AiConfigTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = "/tmp/tv_aicfg_XXXXXX";
        // mkdtemp overwrites the six X characters in place, hence the writable string. canonical()
        // then resolves symbolic links, so that the paths compared with log lines are in their
        // final form.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = stdfs::canonical(pattern);
        paths_ = Paths::for_program_folder(dir_);
        log::drain();
    }
    void TearDown() override { stdfs::remove_all(dir_); }

    void write(const stdfs::path& rel, const std::string& text) {
        // Binary mode keeps \r\n and the byte order mark exactly as given. The temporary stream
        // closes at the end of its statement, so the file is complete before a store reads it.
        stdfs::create_directories((dir_ / rel).parent_path());
        std::ofstream(dir_ / rel, std::ios::binary) << text;
    }
    AiConfigStore store(const EnvLookup& env = env_of({})) {
        // The environment is looked up here, when the store is made, but config.ini is read only
        // at the first access.
        return AiConfigStore(paths_, default_ai_config(env), clock_);
    }

    stdfs::path dir_;
    Paths paths_;
    // The expiry texts in the key tests are measured against this moment, which is local time just
    // as they are.
    ManualClock clock_{local_time(2025, 9, 1, 18, 0, 0)};
};

TEST_F(AiConfigTest, DefaultsWithoutFileOrEnvironment) {
    auto s = store();
    const Json c = s.get_ai_config();
    EXPECT_EQ(c, default_ai_config(env_of({})));
    for (const char* section : {"text_model", "image_model", "VL_model", "video_model"}) {
        EXPECT_EQ(c[section]["api_key"], "") << section;
        EXPECT_FALSE(c[section]["base_url"].get<std::string>().empty()) << section;
        // By default the list of a section holds exactly one entry, the section's own model.
        EXPECT_EQ(c[section]["available_models"], Json::array({c[section]["model"]}));
    }
    EXPECT_EQ(c["site_setup"]["public_file_for_teacher"], "true");
    EXPECT_EQ(c["current_model_index"], 0);
    const std::string log = printed();
    EXPECT_NE(log.find("[INFO] 未找到 config.ini，使用内嵌默认配置"), std::string::npos);
    EXPECT_NE(log.find("使用硬编码的 AI 配置"), std::string::npos);
    const KeyChoice k = s.select_ai_key();
    EXPECT_FALSE(k.ok);
    EXPECT_EQ(k.message, "所有密钥源均已耗尽（text_model.api_key、temp_key、master_key 均未配置）");
    EXPECT_EQ(k.source, "");
}

TEST_F(AiConfigTest, EnvironmentIsReadWhenSetAndNotEmpty) {
    const Json c = default_ai_config(env_of(
        {{"AI_MASTER_KEY", "sk-master-0001"}, {"AI_TEMP_KEY", ""}, {"AI_TEMP_KEY_EXPIRY", "x"}}));
    EXPECT_EQ(c["master_key"], "sk-master-0001");
    EXPECT_EQ(c["temp_key"], "");
    // The expiry is taken over as text without a check; whether it is a readable date matters only
    // when a key is selected.
    EXPECT_EQ(c["temp_key_expiry"], "x");
}

TEST_F(AiConfigTest, IniOverridesTheModelSections) {
    // base_url stands only under [DEFAULT] and is inherited by the sections present in the file.
    // Section names are case-sensitive, so [text] is a different, unused section and not a
    // duplicate of [TEXT].
    write("config.ini",
          "[DEFAULT]\nbase_url = http://10.0.0.5:8000/v1\n"
          "[TEXT]\napi_key = sk-text-1234\nmodel =\navailable_models = a, ,b,\n"
          "[IMAGE]\nmodel = painter\navailable_models =\n"
          "[VISION]\napi_key = sk-vision\n"
          "[text]\nmodel = ignored\n");
    auto s = store();
    const Json c = s.get_ai_config();
    EXPECT_EQ(c["text_model"]["api_key"], "sk-text-1234");
    EXPECT_EQ(c["text_model"]["model"], "");  // switches the text model to rotation
    // "a, ,b," splits into a, a blank, b and a blank; the pieces are trimmed and the blank ones
    // dropped.
    EXPECT_EQ(c["text_model"]["available_models"], Json::array({"a", "b"}));
    EXPECT_EQ(c["text_model"]["base_url"], "http://10.0.0.5:8000/v1");
    EXPECT_EQ(c["image_model"]["model"], "painter");
    // An empty list line leaves the list as it was.
    EXPECT_EQ(c["image_model"]["available_models"],
              default_ai_config(env_of({}))["image_model"]["available_models"]);
    EXPECT_EQ(c["VL_model"]["api_key"], "sk-vision");
    // DEFAULT reaches sections that are not in the file only through a section of the file.
    EXPECT_EQ(c["video_model"], default_ai_config(env_of({}))["video_model"]);
    EXPECT_NE(printed().find("[OK] 已加载模型配置: " + (dir_ / "config.ini").string()),
              std::string::npos);
}

TEST_F(AiConfigTest, ByteOrderMarkOfAWindowsEditorIsSkipped) {
    // Without skipping the three mark bytes the first line would not begin with a bracket, and a
    // \r left in place would end up in the model name.
    write("config.ini", "\xEF\xBB\xBF[TEXT]\r\nmodel = from-notepad\r\n");
    auto s = store();
    EXPECT_EQ(s.get_ai_config()["text_model"]["model"], "from-notepad");
    EXPECT_EQ(printed().find("[WARN]"), std::string::npos);
}

TEST_F(AiConfigTest, CandidateOrderSkipsBrokenAndEmptyFiles) {
    write("config.ini", "[TEXT]\nmodel = a\nmodel = b\n");  // duplicate key: broken
    write("web/data/config.ini", "[TEXT]\nmodel = second\n");
    {
        // A store reads its files once, so each block makes a new one to see the changed
        // config.ini.
        auto s = store();
        EXPECT_EQ(s.get_ai_config()["text_model"]["model"], "second");
        const std::string log = printed();
        // The reason after the colon is left open; the path in front of it has to name the broken
        // file.
        EXPECT_NE(log.find("[WARN] 读取 config.ini 失败 " + (dir_ / "config.ini").string() + ": "),
                  std::string::npos);
        EXPECT_NE(log.find("[OK] 已加载模型配置: " + (dir_ / "web/data/config.ini").string()),
                  std::string::npos);
    }
    // A file with no section at all is passed over without a word.
    write("config.ini", "# nothing yet\n[DEFAULT]\nmodel = x\n");
    {
        auto s = store();
        // [DEFAULT] alone does not count as a section, so its model x is not used and the search
        // goes on to the next file.
        EXPECT_EQ(s.get_ai_config()["text_model"]["model"], "second");
        EXPECT_EQ(printed().find("[WARN]"), std::string::npos);
    }
}

TEST_F(AiConfigTest, ResourceFolderIsTheLastCandidate) {
    stdfs::create_directories(dir_ / "resources");
    // Worked out again because the resources folder did not exist in SetUp. The next assertion
    // makes sure that it is now a place of its own; otherwise the third candidate would be the
    // same path as web/data/config.ini.
    paths_ = Paths::for_program_folder(dir_);
    ASSERT_NE(stdfs::canonical(paths_.resource_dir), dir_);
    const auto candidates = config_candidates(paths_);
    ASSERT_EQ(candidates.size(), 3u);
    EXPECT_EQ(candidates[2], paths_.resource_dir / "web/data/config.ini");
    write("resources/web/data/config.ini", "[VIDEO]\nmodel = clip\n");
    auto s = store();
    EXPECT_EQ(s.get_ai_config()["video_model"]["model"], "clip");
}

TEST_F(AiConfigTest, BuiltOnceAndNeverReadAgain) {
    auto s = store();
    EXPECT_EQ(s.get_ai_config()["text_model"]["model"], kFallbackTextModel);
    // The first read above has already built the record, so this file comes too late for s.
    write("config.ini", "[TEXT]\nmodel = later\n");
    EXPECT_EQ(s.get_ai_config()["text_model"]["model"], kFallbackTextModel);
    // Concurrent first calls build one record.
    auto fresh = store();
    log::drain();
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) threads.emplace_back([&] { fresh.get_ai_config(); });
    for (auto& t : threads) t.join();
    const std::string log = printed();
    // Equal first and last positions mean the line was not logged twice, as it would be if two
    // threads had each built the record.
    EXPECT_EQ(log.find("使用硬编码的 AI 配置"), log.rfind("使用硬编码的 AI 配置"));
}

TEST_F(AiConfigTest, KeySelectionOrder) {
    struct Case {
        const char* name;
        std::string own, temp, expiry, master;
        bool ok;
        std::string key, source, log;
    };
    // The order tried is own key, temp_key, master_key. An empty expiry means no limit, and the
    // expiry second itself still counts as valid: at 18:00:00 a key until 18:00:00 works and one
    // until 17:59:59 does not. An expiry that cannot be read, such as a date without time or 30
    // February, makes temp_key unusable instead of unlimited.
    const std::vector<Case> cases = {
        {"own key first", "sk-own-1111", "sk-temp-2222", "", "sk-master-3333", true, "sk-own-1111",
         "text_model", "[KEY] 使用 text_model.api_key (***1111)"},
        {"temp without expiry", "", "sk-temp-2222", "", "sk-master-3333", true, "sk-temp-2222",
         "temp", "[KEY] 使用 temp_key (***2222)"},
        {"temp until exactly now", "", "sk-temp-2222", "2025-09-01 18:00:00", "sk-master-3333",
         true, "sk-temp-2222", "temp", "[KEY] 使用 temp_key (***2222)"},
        {"temp one second past", "", "sk-temp-2222", "2025-09-01 17:59:59", "sk-master-3333", true,
         "sk-master-3333", "master", "[KEY] temp_key 已过期，尝试下一级"},
        {"temp with single digits", "", "sk-temp-2222", "2025-9-1 18:0:1", "", true, "sk-temp-2222",
         "temp", "[KEY] 使用 temp_key (***2222)"},
        {"date without time", "", "sk-temp-2222", "2025-09-01", "sk-master-3333", true,
         "sk-master-3333", "master", "[KEY] 使用 master_key (***3333)"},
        {"impossible date", "", "sk-temp-2222", "2025-02-30 10:00:00", "", false, "", "", ""},
        {"expired and no master", "", "sk-temp-2222", "2025-09-01 17:59:59", "", false, "", "",
         "[KEY] temp_key 已过期，尝试下一级"},
        // Nanoseconds in 64 bits end in April 2262: later dates must still be later than now.
        {"until 2262", "", "sk-temp-2222", "2262-01-01 00:00:00", "sk-master-3333", true,
         "sk-temp-2222", "temp", "[KEY] 使用 temp_key (***2222)"},
        {"until 2263", "", "sk-temp-2222", "2263-01-01 00:00:00", "sk-master-3333", true,
         "sk-temp-2222", "temp", "[KEY] 使用 temp_key (***2222)"},
        {"until 2999 (never)", "", "sk-temp-2222", "2999-12-31 23:59:59", "", true, "sk-temp-2222",
         "temp", "[KEY] 使用 temp_key (***2222)"},
        {"until 9999", "", "sk-temp-2222", "9999-12-31 23:59:59", "sk-master-3333", true,
         "sk-temp-2222", "temp", "[KEY] 使用 temp_key (***2222)"},
    };
    for (const auto& c : cases) {
        auto s = store();
        ASSERT_TRUE(s.update([&](Json& cfg) {
            cfg["text_model"]["api_key"] = c.own;
            cfg["temp_key"] = c.temp;
            cfg["temp_key_expiry"] = c.expiry;
            cfg["master_key"] = c.master;
            return true;
        }));
        // Drops the lines logged while the configuration was built, leaving only those of the
        // selection.
        log::drain();
        const KeyChoice k = s.select_ai_key();
        const std::string log = printed();
        EXPECT_EQ(k.ok, c.ok) << c.name;
        EXPECT_EQ(k.key, c.key) << c.name;
        EXPECT_EQ(k.source, c.source) << c.name;
        if (!c.log.empty()) {
            EXPECT_NE(log.find(c.log), std::string::npos) << c.name << log;
        }
        // name is a char pointer, so one side is made a std::string to compare the text and not
        // the addresses.
        if (c.name == std::string("date without time")) {
            EXPECT_EQ(log.find("已过期"), std::string::npos);  // unreadable: silent fall-through
        }
        // Nothing of a key but its last four characters is ever printed.
        for (const std::string& key : {c.own, c.temp, c.master}) {
            // For an empty key size() - 4 would wrap round and the empty prefix would be found in
            // any log. For sk-temp-2222 the part that must not appear is "sk-temp-".
            if (!key.empty()) {
                EXPECT_EQ(log.find(key.substr(0, key.size() - 4)), std::string::npos);
            }
        }
    }
}

TEST_F(AiConfigTest, ShortKeysAreNeverShownWhole) {
    EXPECT_EQ(mask_key(""), "");
    EXPECT_EQ(mask_key("abcd"), "***");
    EXPECT_EQ(mask_key("sk-秘密钥匙1234"), "***1234");
    // Characters are counted, not bytes: 密 takes three bytes in UTF-8, so the last four bytes
    // would give only g密. A key of four characters or fewer shows none of them, as abcd above.
    EXPECT_EQ(mask_key("abcdefg密"), "***efg密");
    auto s = store();
    s.update([](Json& cfg) {
        cfg["master_key"] = "k9";
        return true;
    });
    log::drain();
    ASSERT_TRUE(s.select_ai_key().ok);
    // The key is usable although it is short, but the log may show only the asterisks for it.
    EXPECT_EQ(printed().find("k9"), std::string::npos);
}

TEST_F(AiConfigTest, RotationWalksTheListAndWraps) {
    auto s = store();
    s.update([](Json& cfg) {
        cfg["text_model"]["model"] = "";
        cfg["text_model"]["available_models"] = Json::array({"model-a", "b", "qwen-long-c"});
        return true;
    });
    std::vector<std::string> models, suffixes;
    for (int i = 0; i < 4; ++i) {
        const ModelChoice m = s.get_next_model_and_suffix();
        models.push_back(m.model);
        suffixes.push_back(m.suffix);
    }
    EXPECT_EQ(models, (std::vector<std::string>{"model-a", "b", "qwen-long-c", "model-a"}));
    // The suffix is the last five characters of the name: model-a gives del-a, and a shorter name
    // such as b is used whole.
    EXPECT_EQ(suffixes, (std::vector<std::string>{"del-a", "b", "ong-c", "del-a"}));
    // The index names the next model to hand out: four picks from three models move it 0, 1, 2, 0,
    // 1.
    EXPECT_EQ(s.get_ai_config()["current_model_index"], 1);

    // A named model is always used; an empty list falls back to the built-in name.
    s.update([](Json& cfg) {
        cfg["text_model"]["model"] = "fixed";
        return true;
    });
    EXPECT_EQ(s.get_next_model_and_suffix().model, "fixed");
    // A fixed model leaves the index alone, so rotation would resume where it stopped.
    EXPECT_EQ(s.get_ai_config()["current_model_index"], 1);
    s.update([](Json& cfg) {
        // The index is still 1 here while the list is empty, so the choice must be made without
        // indexing the list or dividing by its length.
        cfg["text_model"] = Json{{"model", ""}, {"available_models", Json::array()}};
        return true;
    });
    const ModelChoice fallback = s.get_next_model_and_suffix();
    EXPECT_EQ(fallback.model, "qwen3.5-flash");
    EXPECT_EQ(fallback.suffix, "flash");
}

TEST_F(AiConfigTest, ConcurrentRotationHandsOutEachModelEvenly) {
    auto s = store();
    s.update([](Json& cfg) {
        cfg["text_model"]["model"] = "";
        cfg["text_model"]["available_models"] = Json::array({"a", "b", "c", "d"});
        return true;
    });
    std::mutex mu;
    std::map<std::string, int> counts;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 100; ++i) {
                const std::string m = s.get_next_model_and_suffix().model;
                // The model is picked before the lock is taken, so the threads really compete
                // inside the store; mu protects only the counting map.
                std::lock_guard lock(mu);
                ++counts[m];
            }
        });
    for (auto& t : threads) t.join();
    // 8 threads with 100 picks make 800, or 200 for each of four models. The split is exact only
    // if reading and advancing the index is one step; a lost update would hand the same model out
    // twice.
    EXPECT_EQ(counts, (std::map<std::string, int>{{"a", 200}, {"b", 200}, {"c", 200}, {"d", 200}}));
}

}  // namespace
}  // namespace tv::ai_services
