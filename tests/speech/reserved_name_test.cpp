// "speech" is the speech folder's name at the top of the courseware tree: no courseware folder
// takes it there, and an account that already has it is kept and named in the log.
#include <gtest/gtest.h>

#include "common/fs.hpp"
#include "core/initialize.hpp"
#include "speech_fixture.hpp"

namespace tv::speech {
namespace {
namespace stdfs = std::filesystem;

class ReservedNameTest : public testing::SpeechFixture {};

TEST_F(ReservedNameTest, NoCoursewareFolderTakesTheNameAtTheTop) {
    install_fake();
    ASSERT_EQ(browser().post_json("/api/tts/generate", {{"text", "你好"}}).status, 200);
    // Taken after a successful generate call, so it lists the speech folder once the service has
    // used it. folder_names gives an empty list rather than an error if the folder cannot be read.
    const auto before = folder_names();
    add_teacher("admin1", "pw-admin-123", "admin");
    auto admin = logged_in("admin1", "pw-admin-123");
    auto made =
        admin.post_json("/api/teacher/folder", {{"path", ""}, {"name", "speech"}, {"teacher", ""}});
    // The default of true makes a response without a success field fail the check; only an
    // explicit false counts as a refusal.
    EXPECT_EQ(made.json.value("success", true), false) << made.response.body;
    stdfs::create_directories(paths_.template_folder() / "其他");
    auto renamed = admin.post_json("/api/teacher/rename",
                                   {{"path", "其他"}, {"newName", "speech"}, {"teacher", ""}});
    EXPECT_EQ(renamed.json.value("success", true), false) << renamed.response.body;
    // A refused rename must also leave the source folder where it was.
    EXPECT_TRUE(stdfs::is_directory(paths_.template_folder() / "其他"));
    EXPECT_EQ(folder_names(), before);
}

TEST_F(ReservedNameTest, AnExistingSpeechAccountIsKeptAndLogged) {
    // Writes the account straight into the store, to stand for one that was there before startup.
    // Its capital S shows that the clash with the speech folder is found regardless of case.
    ASSERT_TRUE(services_->accounts()
                    .modify_accounts([](Json& store) {
                        Json t = Json::object();
                        t["username"] = "Speech";
                        t["password"] = "x";
                        t["name"] = "旧账号";
                        t["role"] = "teacher";
                        store["teachers"].push_back(t);
                        return true;
                    })
                    .ok());
    // The result is dropped on purpose: reading the output here leaves only what initialize_system
    // prints for the search below.
    printed();
    ASSERT_TRUE(core::initialize_system(paths_, *services_->data));
    const std::string log = printed();
    EXPECT_NE(log.find("⚠️ 教师账号 Speech 与语音文件夹 我的课件/speech 同名"),
              std::string::npos)
        << log;
    EXPECT_TRUE(services_->accounts().get_teacher_info("Speech").value().is_object());
}

}  // namespace
}  // namespace tv::speech
