// "保存到 config.ini": the editor keeps every line it does not change, and the administrator
// action writes the settings in memory into the program's config.ini so that a fresh start
// reads them back, owner-only, with no key in the answer or the log.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "ai_services/ai_fixture.hpp"
#include "ai_services/ini_edit.hpp"
#include "ai_services/ini_overrides.hpp"
#include "common/ini_file.hpp"

namespace tv::ai_services {
namespace {
using tv::testing::Reply;

// The editor turns text into text, touching no file. Keys match in any letter case and keep their
// spelling and separator: "API_Key = old" becomes "API_Key = new" and "model: m" becomes "model:
// n". Added keys use " = " and the file's own line ending. Blank lines inside a replaced
// multi-line value go with it.
TEST(IniEdit, ChangesOnlyTheLinesOfTheKeysGiven) {
    struct Case {
        const char* name;
        std::string before;
        std::vector<IniAssignment> values;
        std::string after;
    };
    const std::vector<Case> cases = {
        {"replaced in place, comments and other keys kept",
         "# 学校的模型服务\n[TEXT]\n; 密钥\nAPI_Key = old\nmodel = m1\n\n[OTHER]\nx = 1\n",
         {{"TEXT", "api_key", "new"}},
         "# 学校的模型服务\n[TEXT]\n; 密钥\nAPI_Key = new\nmodel = m1\n\n[OTHER]\nx = 1\n"},
        {"continuation lines of the old value go, comments among them stay",
         "[TEXT]\navailable_models = a,\n  b,\n# note\n\n  c\nmodel = m\n",
         {{"TEXT", "available_models", "x, y"}},
         "[TEXT]\navailable_models = x, y\n# note\nmodel = m\n"},
        {"a missing key goes after the section's last key, before the next comment",
         "[TEXT]\nmodel = m\n\n# 图片\n[IMAGE]\nmodel = i\n",
         {{"TEXT", "base_url", "http://h/v1"}},
         "[TEXT]\nmodel = m\nbase_url = http://h/v1\n\n# 图片\n[IMAGE]\nmodel = i\n"},
        {"a missing section goes at the end; an empty value has no trailing space",
         "[DEFAULT]\nbase_url = http://d/v1",
         {{"VIDEO", "model", ""}, {"VIDEO", "api_key", "k"}},
         "[DEFAULT]\nbase_url = http://d/v1\n\n[VIDEO]\nmodel =\napi_key = k\n"},
        {"line endings and the byte-order mark are kept",
         "\xEF\xBB\xBF[TEXT]\r\nmodel: m\r\n",
         {{"TEXT", "model", "n"}, {"TEXT", "api_key", "k"}},
         "\xEF\xBB\xBF[TEXT]\r\nmodel: n\r\napi_key = k\r\n"},
        {"an empty file gets the section", "", {{"TEXT", "model", "m"}}, "[TEXT]\nmodel = m\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(set_ini_values(c.before, c.values), c.after) << c.name;
        std::string body = c.after;
        // The parser is given the text without the three bytes of the byte-order mark. Each edited
        // result must still be a file that a start can read.
        if (body.starts_with("\xEF\xBB\xBF")) body.erase(0, 3);
        EXPECT_TRUE(IniFile::parse(body)) << c.name;
    }
}

TEST(IniEdit, ValuesComeBackAsWritten) {
    // These values hold characters with a meaning in INI files: percent signs for interpolation,
    // separators and a comment sign. The empty value must come back empty, not missing.
    for (const std::string value : {"50%", "%(base)s", "sk-ab=cd:ef", "#1", ""}) {
        const auto text = ini_value_text(value);
        ASSERT_TRUE(text) << value;
        const auto ini = IniFile::parse(set_ini_values("[TEXT]\n", {{"TEXT", "api_key", *text}}));
        ASSERT_TRUE(ini) << value;
        EXPECT_EQ(ini->get("TEXT", "api_key"), value);
    }
    // A line break of either kind cannot be held in one value, so there is no text for it and the
    // caller has to refuse.
    EXPECT_FALSE(ini_value_text("a\nb"));
    EXPECT_FALSE(ini_value_text("a\r"));
}

class ConfigIniSaveTest : public tv::testing::AiFixture {
  protected:
    std::filesystem::path ini_path() const { return paths_.exe_dir / "config.ini"; }
    void write(const std::filesystem::path& p, const std::string& text) {
        // The web/data folder may not exist yet in a fresh program folder.
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
    }
    // The configuration a fresh start builds from the files now on disk.
    Json after_restart() {
        // The lookup passed in finds nothing, so the result depends on the files alone and not on
        // the surroundings the test runs in.
        AiConfigStore fresh(paths_, default_ai_config([](const char*) { return std::nullopt; }));
        return fresh.get_ai_config();
    }
    // The first post changes the settings in memory, the second writes them out; its body is empty
    // because the values come from memory. The log is drained in between, so a later printed()
    // covers the save and not the change.
    Reply set_and_save(const Json& config) {
        auto admin = logged_in("boss", "pw-boss-1");
        Reply r = admin.post_json("/api/ai/config", {{"config", config}});
        EXPECT_EQ(r.status, 200) << r.json.dump();
        log::drain();
        return admin.post_json("/api/ai/config/save-ini", Json::object());
    }
    static const Json& text_section() {
        // An empty model and a list of two are the values most easily lost on the way through the
        // file. Later checks look for the tail of this key.
        static const Json s = {{"api_key", "sk-secret-9876wxyz"},
                               {"base_url", "http://127.0.0.1:9/v1"},
                               {"model", ""},
                               {"available_models", {"m-a", "m-b"}}};
        return s;
    }
};

TEST_F(ConfigIniSaveTest, SettingsSurviveARestartAndTheRestOfTheFileStays) {
    const std::string before =
        "# 本校设置，勿删\n[DEFAULT]\nbase_url = http://127.0.0.1:8/v1\n\n[TEXT]\n; 文本模型\n"
        "model = old-model\n\n[SCHOOL]\nname = 一中\n";
    write(ini_path(), before);
    // Starts out readable by others, so that 0600 below proves the save narrows the rights and
    // does not just keep them.
    std::filesystem::permissions(ini_path(), std::filesystem::perms(0644));

    Reply r = set_and_save({{"text_model", text_section()}});
    ASSERT_EQ(r.status, 200) << r.json.dump();
    EXPECT_EQ(r.json["success"], true);
    EXPECT_EQ(r.json["message"], "AI 设置已保存到程序文件夹的 config.ini，重启后仍然有效");

    const std::string after = read(ini_path());
    for (const char* kept : {"# 本校设置，勿删\n[DEFAULT]\nbase_url = http://127.0.0.1:8/v1\n",
                             "; 文本模型\n", "[SCHOOL]\nname = 一中\n"})
        EXPECT_NE(after.find(kept), std::string::npos) << kept << "\n" << after;
    // The image section is as a start makes it from this file, so nothing is written for it.
    EXPECT_EQ(after.find("[IMAGE]"), std::string::npos) << after;

    struct stat st {};
    ASSERT_EQ(::stat(ini_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const Json restarted = after_restart();
    // The empty model must replace "old-model" in the file; leaving that line alone would bring
    // the old name back. The address ending in 9 must also win over the one in [DEFAULT].
    EXPECT_EQ(restarted["text_model"], text_section());
    // The running program and a fresh start must agree on the section that was not written.
    EXPECT_EQ(restarted["image_model"], services_->ai->config().get_ai_config()["image_model"]);

    // The key is in the file (that is what the file is for), nowhere else.
    EXPECT_EQ(r.response.body.find("9876wxyz"), std::string::npos);
    // Covers the save request, since set_and_save emptied the log just before it.
    EXPECT_EQ(printed().find("9876wxyz"), std::string::npos);
}

TEST_F(ConfigIniSaveTest, WritesANewFileFromNothingAndSavesAreRepeatable) {
    // Makes sure the save really creates the file and does not edit one the fixture left there.
    ASSERT_FALSE(std::filesystem::exists(ini_path()));
    ASSERT_EQ(set_and_save({{"text_model", text_section()}}).status, 200);
    const std::string first = read(ini_path());
    EXPECT_EQ(after_restart()["text_model"], text_section());
    // Nothing changed, nothing rewritten differently.
    ASSERT_EQ(set_and_save({{"text_model", text_section()}}).status, 200);
    // Byte for byte the same: a second save adds no further section, key or blank line.
    EXPECT_EQ(read(ini_path()), first);
}

TEST_F(ConfigIniSaveTest, EditsTheFileInEffectInsideTheProgramFolder) {
    // With no config.ini beside the program, this one is in effect. The save must edit it and name
    // it in the message; a new file at the top would leave two in the folder.
    const auto data_ini = paths_.exe_dir / "web" / "data" / "config.ini";
    write(data_ini, "[TEXT]\nmodel = x\n");
    Reply r = set_and_save({{"text_model", text_section()}});
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.json["message"], "AI 设置已保存到程序文件夹的 web/data/config.ini，重启后仍然有效");
    EXPECT_FALSE(std::filesystem::exists(ini_path()));
    EXPECT_EQ(after_restart()["text_model"], text_section());
}

TEST_F(ConfigIniSaveTest, Refusals) {
    // A broken file in the way is never overwritten.
    write(ini_path(), "[TEXT]\nmodel = a\nmodel = b\n");
    // The same key twice makes the file unreadable, so the save answers 409 and names the cause.
    // The bytes stay as they were, for a person to put right.
    Reply broken = set_and_save({{"text_model", text_section()}});
    EXPECT_EQ(broken.status, 409);
    EXPECT_NE(broken.json["message"].get<std::string>().find("重复的键"), std::string::npos);
    EXPECT_EQ(read(ini_path()), "[TEXT]\nmodel = a\nmodel = b\n");
    // Removed so that the next case starts without a file and its absence afterwards shows that
    // nothing was written.
    std::filesystem::remove(ini_path());

    // A value the file cannot hold.
    Json odd = text_section();
    // The settings in memory accept this value, as the first post in set_and_save expects 200.
    // Only the save fails, because a line break has no INI form.
    odd["model"] = "a\nb";
    Reply bad = set_and_save({{"text_model", odd}});
    EXPECT_EQ(bad.status, 400);
    EXPECT_FALSE(std::filesystem::exists(ini_path()));

    // Teachers and visitors may not.
    EXPECT_EQ(logged_in("teach", "pw-teach-1")
                  .post_json("/api/ai/config/save-ini", Json::object())
                  .status,
              403);
    // For a visitor only the refusal is fixed, not its exact status.
    EXPECT_NE(browser().post_json("/api/ai/config/save-ini", Json::object()).status, 200);
    EXPECT_FALSE(std::filesystem::exists(ini_path()));
}

}  // namespace
}  // namespace tv::ai_services
