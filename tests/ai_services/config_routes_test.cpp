// The configuration endpoints: who sees what, masking, the "keep the stored key" rule, the
// refusal to send a stored key to a new host, whole-section replacement, site settings and
// the shared interactive templates.
#include <gtest/gtest.h>

#include "ai_services/ai_fixture.hpp"

namespace tv::ai_services {
namespace {
using tv::testing::Browser;
using tv::testing::Reply;

// Gives each test known keys, all different, so that one showing up in the wrong place can be told
// apart. The video section gets none and serves as the "no key" case; "k5" is too short to be
// shown even in part.
class ConfigRoutesTest : public tv::testing::AiFixture {
  protected:
    void SetUp() override {
        AiFixture::SetUp();
        services_->ai->config().update([](Json& c) {
            c["master_key"] = "sk-master-aaaa1111";
            c["temp_key"] = "sk-temp-bbbb2222";
            c["temp_key_expiry"] = "2099-01-01 00:00:00";
            c["text_model"]["api_key"] = "sk-text-cccc3333";
            c["image_model"]["api_key"] = "sk-image-dddd4444";
            c["VL_model"]["api_key"] = "k5";
            return true;
        });
    }
    // Every text anywhere in a JSON value.
    static void texts(const Json& v, std::vector<std::string>& out) {
        // Only values are collected: going through an object yields its values and not its names,
        // so a field called "api_key" is no hit by itself.
        if (v.is_string()) out.push_back(v);
        if (v.is_structured())
            for (const auto& child : v) texts(child, out);
    }
    // Looks for the first four characters of each secret, for example "aaaa" of "aaaa1111", in
    // texts that do not begin with the mask. The masked form "***1111" shows only the last four
    // and so passes. "k5" is shorter than four and is searched for whole.
    static bool shows_a_key(const Json& v) {
        std::vector<std::string> all;
        texts(v, all);
        for (const auto& t : all)
            for (const char* secret : {"aaaa1111", "bbbb2222", "cccc3333", "dddd4444", "k5"})
                if (t.find(std::string(secret).substr(0, 4)) != std::string::npos &&
                    t.find("***") != 0)
                    return true;
        return false;
    }
};

TEST_F(ConfigRoutesTest, OthersSeeOnlyTheImageModels) {
    const Json stored = services_->ai->config().get_ai_config();
    // A visitor without a session and a logged-in teacher must get the same answer.
    for (Browser b : {browser(), logged_in("teach", "pw-teach-1")}) {
        Reply r = b.get("/api/ai/config");
        ASSERT_EQ(r.status, 200);
        EXPECT_EQ(r.json["success"], true);
        // Compared as a whole, so one extra field, such as another section or the master key,
        // fails the test. The image key is stored but is given as empty, not even masked.
        EXPECT_EQ(r.json["config"],
                  Json({{"image_model",
                         {{"base_url", stored["image_model"]["base_url"]},
                          {"model", stored["image_model"]["model"]},
                          {"available_models", stored["image_model"]["available_models"]},
                          {"api_key", ""}}},
                        {"is_admin", false}}));
    }
    // A teacher called "admin" with the role "teacher" is no administrator.
    add_teacher("admin", "pw-admin-1", "teacher");
    // The right comes from the role in the account, not from the user name.
    EXPECT_EQ(logged_in("admin", "pw-admin-1").get("/api/ai/config").json["config"]["is_admin"],
              false);
}

TEST_F(ConfigRoutesTest, AdministratorSeesEveryKeyMasked) {
    Reply r = logged_in("boss", "pw-boss-1").get("/api/ai/config");
    ASSERT_EQ(r.status, 200);
    const Json& c = r.json["config"];
    EXPECT_EQ(c["is_admin"], true);
    // The temporary key and its expiry are left out even for an administrator, not masked.
    EXPECT_FALSE(c.contains("temp_key"));
    EXPECT_FALSE(c.contains("temp_key_expiry"));
    // The mask is three stars and the last four characters: "sk-master-aaaa1111" becomes
    // "***1111".
    EXPECT_EQ(c["master_key"], "***1111");
    EXPECT_EQ(c["text_model"]["api_key"], "***3333");
    EXPECT_EQ(c["image_model"]["api_key"], "***4444");
    EXPECT_EQ(c["VL_model"]["api_key"], "***");  // too short to show any of it
    // A missing key stays empty instead of masked, so an administrator can tell "none" from
    // "hidden".
    EXPECT_EQ(c["video_model"]["api_key"], "");
    EXPECT_EQ(c["current_model_index"], 0);
    EXPECT_TRUE(c.contains("site_setup"));
    EXPECT_FALSE(shows_a_key(c));
}

TEST_F(ConfigRoutesTest, PostingTheMaskedConfigBackKeepsTheKeys) {
    Browser admin = logged_in("boss", "pw-boss-1");
    const Json before = services_->ai->config().get_ai_config();
    // This is what a settings page does: load the masked configuration, change one field and send
    // it all back. The masks must be taken as "unchanged" and not be stored as keys.
    Json shown = admin.get("/api/ai/config").json["config"];
    shown["text_model"]["model"] = "qwen-max";
    shown["temp_key"] = "sk-injected";  // not settable here
    // Fields that may not be set here are passed over without an error: the post still succeeds,
    // and the stored index stays 0.
    shown["current_model_index"] = 7;
    Reply r = admin.post_json("/api/ai/config", {{"config", shown}});
    ASSERT_EQ(r.status, 200) << r.response.body;
    EXPECT_EQ(r.json, Json({{"success", true}, {"message", "配置已保存"}}));
    const Json after = services_->ai->config().get_ai_config();
    EXPECT_EQ(after["text_model"]["model"], "qwen-max");
    // The video section is included: its empty key must stay empty as well.
    for (const char* s : {"text_model", "image_model", "VL_model", "video_model"})
        EXPECT_EQ(after[s]["api_key"], before[s]["api_key"]) << s;
    EXPECT_EQ(after["master_key"], "sk-master-aaaa1111");
    EXPECT_EQ(after["temp_key"], "sk-temp-bbbb2222");
    EXPECT_EQ(after["current_model_index"], 0);

    // A flat body works as well; a new key replaces the old one.
    ASSERT_EQ(admin.post_json("/api/ai/config", {{"master_key", "sk-new-master-9999"}}).status,
              200);
    // A flat body may hold just the field to change, without the "config" wrapper.
    EXPECT_EQ(services_->ai->config().get_ai_config()["master_key"], "sk-new-master-9999");
}

TEST_F(ConfigRoutesTest, StoredKeyNeverMovesToANewHostUnasked) {
    Browser admin = logged_in("boss", "pw-boss-1");
    const Json before = services_->ai->config().get_ai_config();
    Json shown = admin.get("/api/ai/config").json["config"];
    // A harmless change in the same post, to show that a refusal drops all of it and not only the
    // section at fault.
    shown["master_key"] = "sk-changed-too";
    // The key beside it is still the mask "***3333". Accepting this would send the stored key to
    // another host with the next call, so the key has to be typed again.
    shown["text_model"]["base_url"] = "https://elsewhere.example/v1";
    Reply r = admin.post_json("/api/ai/config", {{"config", shown}});
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.json["success"], false);
    EXPECT_NE(r.json["message"].get<std::string>().find("请重新填写"), std::string::npos);
    EXPECT_EQ(services_->ai->config().get_ai_config(), before);  // nothing of the post is kept

    // With the key typed again the move is fine.
    shown["text_model"]["api_key"] = "sk-for-elsewhere-0000";
    // The other sections still carry masks in this post; their hosts are the same, so their keys
    // are kept.
    ASSERT_EQ(admin.post_json("/api/ai/config", {{"config", shown}}).status, 200);
    const Json after = services_->ai->config().get_ai_config();
    EXPECT_EQ(after["text_model"]["base_url"], "https://elsewhere.example/v1");
    EXPECT_EQ(after["text_model"]["api_key"], "sk-for-elsewhere-0000");
    EXPECT_EQ(after["master_key"], "sk-changed-too");
}

TEST_F(ConfigRoutesTest, SectionIsReplacedWhole) {
    Browser admin = logged_in("boss", "pw-boss-1");
    ASSERT_EQ(
        admin.post_json("/api/ai/config", {{"config", {{"text_model", {{"model", "m"}}}}}}).status,
        200);
    // Sections are not merged: address, key and model list are gone because the post did not name
    // them. A missing key is thus different from a masked one, which keeps the stored value.
    EXPECT_EQ(services_->ai->config().get_ai_config()["text_model"], Json({{"model", "m"}}));
    // The key now comes from the temporary key, and the address is missing.
    Browser teacher = logged_in("teach", "pw-teach-1");
    const Json body = {{"prompt", "p"}, {"targetFolder", "u"}, {"fileName", "f"}};
    // The key is chosen before the address is looked at. The temporary key fills in for the
    // missing one, so the request gets as far as the missing base_url and fails with 500.
    Reply r = teacher.post_json("/api/ai/generate-page", body);
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.json["message"], "文本模型 base_url 未配置");
    // Without temporary and master keys, key selection refuses first.
    services_->ai->config().update([](Json& c) {
        // Together with the replaced section this empties all three sources of a key.
        c["temp_key"] = "";
        c["master_key"] = "";
        return true;
    });
    // The same body now fails earlier, with 403, although the address is still missing too.
    r = teacher.post_json("/api/ai/generate-page", body);
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.json["message"],
              "所有密钥源均已耗尽（text_model.api_key、temp_key、master_key 均未配置）");
}

TEST_F(ConfigRoutesTest, OnlyAdministratorsChangeIt) {
    const Json before = services_->ai->config().get_ai_config();
    for (Browser b : {browser(), logged_in("teach", "pw-teach-1")}) {
        // A visitor gets the same 403 and message as a teacher, not a request to log in.
        Reply r = b.post_json("/api/ai/config", {{"master_key", "sk-evil"}});
        EXPECT_EQ(r.status, 403);
        EXPECT_EQ(r.json, Json({{"success", false}, {"message", "权限不足，仅管理员可访问"}}));
    }
    EXPECT_EQ(services_->ai->config().get_ai_config(), before);

    // A body that is not JSON changes nothing and is no error.
    Browser admin = logged_in("boss", "pw-boss-1");
    // An unreadable body counts as one that names no fields, so the answer is 200 and the
    // configuration stays as it was.
    EXPECT_EQ(admin.call("POST", "/api/ai/config", "not json", "text/plain").status, 200);
    EXPECT_EQ(services_->ai->config().get_ai_config(), before);

    // Demoted: the rights end with the next request, in the same session.
    ASSERT_TRUE(services_->accounts()
                    .modify_accounts([](Json& store) {
                        // Changes the account behind the running session; the browser does not log
                        // in again. This shows that the role is read with each request and not
                        // kept from the login.
                        for (auto& t : store["teachers"])
                            if (t["username"] == "boss") t["role"] = "teacher";
                        return true;
                    })
                    .ok());
    EXPECT_EQ(admin.post_json("/api/ai/config", {{"master_key", "x"}}).status, 403);
    // Reading still works after the demotion, but with the reduced answer others get.
    EXPECT_EQ(admin.get("/api/ai/config").json["config"]["is_admin"], false);
}

TEST_F(ConfigRoutesTest, SiteSetupAndInteractiveTemplates) {
    Reply site = browser().get("/api/site-setup");
    EXPECT_EQ(site.status, 200);
    // Open to visitors without a login. The setting is the text "true", not a JSON boolean, and
    // the comparison tells the two apart.
    EXPECT_EQ(site.json,
              Json({{"success", true}, {"site_setup", {{"public_file_for_teacher", "true"}}}}));

    // Unlike the site settings, the templates need a login, though no administrator role.
    EXPECT_EQ(browser().get("/api/interactive-templates").status, 401);
    Reply t = logged_in("teach", "pw-teach-1").get("/api/interactive-templates");
    EXPECT_EQ(t.status, 200);
    EXPECT_EQ(t.json["success"], true);
    // When the shared data holds no templates the answer is an empty array, so a page can loop
    // over it without checking for null.
    EXPECT_EQ(t.json["templates"], services_->data->shared.get_shared_data().value(
                                       "interactiveTemplates", Json::array()));
    EXPECT_TRUE(t.json["templates"].is_array());
}

}  // namespace
}  // namespace tv::ai_services
