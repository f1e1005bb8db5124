// Teacher administration through the application, as the administration page calls it.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/crypto.hpp"
#include "common/fs.hpp"
#include "support/server_fixture.hpp"

namespace tv::accounts {
namespace {

namespace stdfs = std::filesystem;
using tv::testing::Browser;
using tv::testing::Reply;

// Calls the teacher administration routes as an administrator, an ordinary teacher and a visitor,
// and checks each answer against what is really stored. SetUp creates the administrator boss and
// the teacher li and keeps boss logged in as admin_; call sends a JSON request, and record reads
// the account straight from the store. Several tests also look at the disk, because an account has
// a data folder that goes with it and a courseware folder that outlives it. Many steps build on
// earlier ones in the same test, so their order matters.
class TeacherAdminTest : public tv::testing::ServerFixture {
  protected:
    // The accounts must exist before the login, and the login needs the server that the base
    // fixture sets up.
    void SetUp() override {
        ServerFixture::SetUp();
        add_teacher("boss", "boss-pw", "admin");
        add_teacher("li", "li-pw");
        admin_ = std::make_unique<Browser>(logged_in("boss", "boss-pw"));
    }
    // A missing body is a null Json and goes out as an empty string, not as the text "null". The
    // content type is JSON either way.
    Reply call(Browser& b, const std::string& method, const std::string& target,
               const Json& body = nullptr) {
        return b.call(method, target, body.is_null() ? "" : body.dump(), "application/json");
    }
    // Read again at each call, so a test sees the state after its last request. A deleted account
    // gives a null value.
    Json record(const std::string& username) {
        return services_->accounts().get_teacher_info(username).value();
    }
    // Gives an empty string when the answer has no message, so a comparison fails with a readable
    // difference.
    static std::string message(const Reply& r) { return r.json.value("message", ""); }

    // A pointer, because the browser can be made only after SetUp has created the account it logs
    // in with.
    std::unique_ptr<Browser> admin_;
};

TEST_F(TeacherAdminTest, OnlyAdministratorsGetIn) {
    Browser nobody = browser();
    Browser teacher = logged_in("li", "li-pw");
    // A visitor without a login and a teacher without the role get the same 403 and the same
    // words.
    for (Browser* b : {&nobody, &teacher}) {
        for (const auto& [method, target] : std::vector<std::pair<std::string, std::string>>{
                 {"GET", "/api/admin/teachers"},
                 {"POST", "/api/admin/teachers"},
                 {"PUT", "/api/admin/teachers/li"},
                 {"DELETE", "/api/admin/teachers/li"},
                 {"POST", "/api/admin/teachers/li/user-key"}}) {
            SCOPED_TRACE(method + " " + target);
            Reply r = call(*b, method, target, {{"username", "x"}, {"password", "y"}});
            EXPECT_EQ(r.status, 403);
            EXPECT_EQ(r.json, Json({{"success", false}, {"message", "权限不足"}}));
        }
    }
    // The refused requests included a delete and a key for li, so the account being there with no
    // key shows that they changed nothing.
    EXPECT_TRUE(record("li").is_object());
    EXPECT_EQ(record("li").value("user_key", ""), "");
}

TEST_F(TeacherAdminTest, ListShowsEveryAccountWithoutPasswords) {
    // Writes a bare record into the store past the checks of account creation, with a plain
    // password and no other fields.
    ASSERT_TRUE(services_->accounts()
                    .modify_accounts([](Json& store) {
                        store["teachers"].push_back({{"username", "old"}, {"password", "plain"}});
                        return true;
                    })
                    .ok());
    Reply r = admin_->get("/api/admin/teachers");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.json["success"], true);
    std::vector<std::string> names;
    for (const Json& t : r.json["teachers"]) {
        EXPECT_FALSE(t.contains("password"));
        names.push_back(t["username"]);
    }
    // Accounts come in the order they are stored. "teach" is not created in this file; it comes
    // from the base fixture.
    EXPECT_EQ(names, (std::vector<std::string>{"teach", "boss", "li", "old"}));
    // A missing subject is filled in as empty, while other missing fields stay out of the answer.
    EXPECT_EQ(r.json["teachers"].back(), Json({{"username", "old"}, {"subject", ""}}));
}

TEST_F(TeacherAdminTest, CreateChecksAndNotesAReusedCoursewareFolder) {
    // The cases share one store and run in order: zhao is refused because wang, created just
    // before, already has phone 139. The earlier refused variants of wang must leave the name
    // free.
    const struct {
        Json body;
        const char* message;
        bool ok;
    } cases[] = {
        {{{"username", "wang"}}, "用户名和密码不能为空", false},
        {{{"username", ""}, {"password", "p"}}, "用户名和密码不能为空", false},
        {{{"username", "a/b"}, {"password", "p"}}, "无效的教师用户名", false},
        {{{"username", "a\x01"}, {"password", "p"}}, "无效的教师用户名", false},
        {{{"username", "li"}, {"password", "p"}}, "用户名已存在", false},
        // The names registration refuses, with its words.
        {{{"username", "LI"}, {"password", "p"}}, "用户名已存在（与已有账号只差大小写）", false},
        {{{"username", "con.txt"}, {"password", "p"}}, "该用户名是系统保留名称，请换一个", false},
        {{{"username", "Uploads"}, {"password", "p"}}, "该用户名是系统保留名称，请换一个", false},
        {{{"username", "wang."}, {"password", "p"}}, "无效的教师用户名", false},
        {{{"username", "wang "}, {"password", "p"}}, "无效的教师用户名", false},
        {{{"username", std::string(101, 'w')}, {"password", "p"}}, "无效的教师用户名", false},
        {{{"username", "wang"}, {"password", "wang-pw"}, {"name", "王老师"}, {"phone", "139"}},
         "教师账号创建成功",
         true},
        {{{"username", "zhao"}, {"password", "p"}, {"phone", "139"}}, "手机号已被注册", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body.dump());
        Reply r = call(*admin_, "POST", "/api/admin/teachers", c.body);
        // Refusals and success both answer 200; only the success field tells them apart.
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.json, Json({{"success", c.ok}, {"message", c.message}}));
    }
    const Json wang = record("wang");
    EXPECT_EQ(wang["role"], "teacher");
    EXPECT_EQ(wang["name"], "王老师");
    // The stored value is a hash that matches the password, not the password itself.
    EXPECT_TRUE(crypto::verify_password("wang-pw", wang["password"].get<std::string>()));
    // A new account gets a first lesson in its courseware folder.
    EXPECT_TRUE(stdfs::is_directory(paths_.template_folder() / "wang" / "我的第一课"));

    // A user name whose courseware folder is left from a deleted teacher: allowed, and said.
    stdfs::create_directories(paths_.template_folder() / "sun" / "旧课");
    // Only the folder exists for this name, not an account, so creation goes through and the
    // message warns that the old content will be taken over.
    Reply reused =
        call(*admin_, "POST", "/api/admin/teachers", {{"username", "sun"}, {"password", "p"}});
    EXPECT_EQ(reused.json["success"], true);
    EXPECT_EQ(message(reused),
              "教师账号创建成功（注意：课件文件夹 我的课件/sun 已存在，新账号将沿用其中的页面、"
              "提交数据和私有学生）");

    Reply not_object = admin_->call("POST", "/api/admin/teachers", "[1]", "application/json");
    // A body that is not an object is an error with status 500, unlike the refusals above.
    EXPECT_EQ(not_object.status, 500);
    EXPECT_EQ(not_object.json["success"], false);
}

TEST_F(TeacherAdminTest, UpdateAppliesTheGivenFields) {
    // One request mixes four kinds of value: a name with spaces to trim, an empty password that
    // means "keep the old one", a role to change, and a field this route ignores.
    Reply r = call(*admin_, "PUT", "/api/admin/teachers/li",
                   {{"name", "  李老师 "}, {"password", ""}, {"role", "admin"}, {"email", "x@y"}});
    EXPECT_EQ(r.json, Json({{"success", true}, {"message", "教师信息更新成功"}}));
    const Json li = record("li");
    EXPECT_EQ(li["name"], "李老师");
    EXPECT_EQ(li["role"], "admin");
    EXPECT_TRUE(crypto::verify_password("li-pw", li["password"].get<std::string>()));
    EXPECT_EQ(li["email"], "");  // not an updatable field

    EXPECT_TRUE(
        call(*admin_, "PUT", "/api/admin/teachers/li", {{"password", " new "}}).json["success"]);
    // The password was sent as " new ", and it is the trimmed form that was stored.
    EXPECT_TRUE(crypto::verify_password("new", record("li")["password"].get<std::string>()));

    Reply missing = call(*admin_, "PUT", "/api/admin/teachers/nobody", {{"name", "x"}});
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(message(missing), "教师账号不存在");
    // For an account that exists, an empty object is reported as no data instead of counting as a
    // successful update.
    EXPECT_EQ(message(call(*admin_, "PUT", "/api/admin/teachers/li", Json::object())),
              "没有提供数据");
}

// The key opens a teacher's task data without a login: it is made only on request, by the
// administrator for anyone or by the teacher for themself, and a new one ends the old.
TEST_F(TeacherAdminTest, TaskDataKeysAreMadeOnRequestAndReplaceTheOld) {
    // A new browser has no cookie, so the key alone decides whether the request is let in.
    const auto key_works = [this](const std::string& key) {
        Browser anyone = browser();
        return anyone.get("/api/deepseek-info?user_key=" + key).status == 200;
    };
    // Uses EXPECT throughout because a fatal ASSERT cannot be used in a function that returns a
    // value.
    const auto fresh_key = [](const Reply& r) {
        EXPECT_EQ(r.status, 200) << r.response.body;
        EXPECT_EQ(r.json["success"], true);
        const std::string key = r.json.value("user_key", "");
        // 32 characters, and by the next check only lower-case hexadecimal digits.
        EXPECT_EQ(key.size(), 32u);
        EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos) << key;
        return key;
    };
    ASSERT_TRUE(
        call(*admin_, "POST", "/api/admin/teachers", {{"username", "wang"}, {"password", "p"}})
            .json["success"]);
    EXPECT_EQ(record("wang")["user_key"], "") << "never made silently";

    const std::string first = fresh_key(call(*admin_, "POST", "/api/admin/teachers/wang/user-key"));
    EXPECT_EQ(record("wang")["user_key"], first);
    EXPECT_TRUE(key_works(first));

    Browser wang = logged_in("wang", "p");
    // The teacher's own route names no account; the key goes to whoever is logged in.
    const std::string second = fresh_key(call(wang, "POST", "/api/account/user-key"));
    EXPECT_NE(second, first);
    EXPECT_EQ(record("wang")["user_key"], second);
    // An account has one key at a time, so making the second ends the first even though a
    // different person asked for it.
    EXPECT_FALSE(key_works(first)) << "the old addresses stop working";
    EXPECT_TRUE(key_works(second));
    EXPECT_EQ(record("li")["user_key"], "") << "nobody else's key changes";

    Reply missing = call(*admin_, "POST", "/api/admin/teachers/nobody/user-key");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(message(missing), "教师账号不存在");
    Browser nobody = browser();
    // A visitor gets 401 here, while the administrator routes answer 403.
    EXPECT_EQ(call(nobody, "POST", "/api/account/user-key").status, 401);
}

TEST_F(TeacherAdminTest, PhoneOfAnotherAccountIsRefused) {
    ASSERT_TRUE(call(*admin_, "PUT", "/api/admin/teachers/boss", {{"phone", "13800000000"}})
                    .json["success"]);
    // The spaces around the number are there on purpose: it must be trimmed before it is compared,
    // or the duplicate would slip through.
    Reply taken = call(*admin_, "PUT", "/api/admin/teachers/li",
                       {{"phone", " 13800000000 "}, {"name", "新"}});
    EXPECT_EQ(taken.status, 200);
    EXPECT_EQ(taken.json, Json({{"success", false}, {"message", "手机号已被注册"}}));
    EXPECT_EQ(record("li")["name"], "li老师");  // nothing of the update was applied
    // The own number, and an empty one, are fine.
    EXPECT_TRUE(call(*admin_, "PUT", "/api/admin/teachers/boss", {{"phone", "13800000000"}})
                    .json["success"]);
    // Empty means no phone, so it never counts as a duplicate, however many accounts have none.
    EXPECT_TRUE(call(*admin_, "PUT", "/api/admin/teachers/li", {{"phone", ""}}).json["success"]);
}

TEST_F(TeacherAdminTest, TheLastAdministratorIsKept) {
    // boss is the only administrator at this point, so giving up the role would leave none.
    Reply demote = call(*admin_, "PUT", "/api/admin/teachers/boss", {{"role", "teacher"}});
    EXPECT_EQ(demote.json, Json({{"success", false}, {"message", "至少需要保留一名管理员账号"}}));
    EXPECT_EQ(record("boss")["role"], "admin");
    // The store refuses a delete that would leave no administrator, whoever asks.
    const data::Outcome removed = services_->accounts().delete_teacher("boss");
    EXPECT_FALSE(removed.ok);
    EXPECT_EQ(removed.message, "至少需要保留一名管理员账号");

    // With a second administrator, either may step down.
    ASSERT_TRUE(
        call(*admin_, "PUT", "/api/admin/teachers/li", {{"role", "admin"}}).json["success"]);
    // Allowed now only because li was made an administrator just before.
    EXPECT_TRUE(
        call(*admin_, "PUT", "/api/admin/teachers/boss", {{"role", "teacher"}}).json["success"]);
    EXPECT_EQ(admin_->get("/api/admin/teachers").status, 403);  // counts from the next request
}

TEST_F(TeacherAdminTest, DeleteRemovesDataFolderButKeepsCourseware) {
    // The route's own rule: administrators cannot delete themselves.
    EXPECT_EQ(call(*admin_, "DELETE", "/api/admin/teachers/boss").json,
              Json({{"success", false}, {"message", "不能删除自己的账号"}}));
    EXPECT_EQ(message(call(*admin_, "DELETE", "/api/admin/teachers/nobody")), "教师账号不存在");

    // Makes sure the folder is there to begin with; otherwise its absence after the delete would
    // prove nothing.
    ASSERT_TRUE(stdfs::exists(paths_.data_folder() / "teacher_li"));
    EXPECT_EQ(call(*admin_, "DELETE", "/api/admin/teachers/li").json,
              Json({{"success", true}, {"message", "教师账号删除成功"}}));
    EXPECT_TRUE(record("li").is_null());
    EXPECT_FALSE(stdfs::exists(paths_.data_folder() / "teacher_li"));
    // The courseware stays behind, which is why creating an account with the same name later
    // mentions a reused folder.
    EXPECT_TRUE(stdfs::is_directory(paths_.template_folder() / "li" / "我的第一课"));
}

TEST_F(TeacherAdminTest, DeletedTeachersSessionEndsAndTheirDataIsNotWrittenAgain) {
    Browser teacher = logged_in("li", "li-pw");
    // Shows that the session works before the delete, so the 401 answers below are due to the
    // delete.
    ASSERT_EQ(teacher.get("/api/current").status, 200);
    // Unsaved changes in the cache, as a busy teacher leaves them.
    services_->data->teachers.update_teacher_data("li", data::get_empty_teacher_data());
    // The test needs changes that are still waiting to be saved; without them the saving pass
    // below would have nothing to write in any case.
    ASSERT_TRUE(services_->data->teachers.is_modified("li"));

    ASSERT_TRUE(call(*admin_, "DELETE", "/api/admin/teachers/li").json["success"]);
    // The delete must also drop the cached data along with its unsaved changes.
    EXPECT_FALSE(services_->data->teachers.is_cached("li"));

    Reply after = teacher.get("/api/current");
    EXPECT_EQ(after.status, 401);
    EXPECT_EQ(teacher.get("/api/classes").status, 401);
    // Runs the automatic save by hand. If the deleted teacher's changes were still waiting, this
    // pass could bring the data folder back.
    services_->data->teachers.auto_save_pass();
    EXPECT_FALSE(stdfs::exists(paths_.data_folder() / "teacher_li"));

    // The same user name created anew is a fresh account with its own login.
    ASSERT_TRUE(
        call(*admin_, "POST", "/api/admin/teachers", {{"username", "li"}, {"password", "again"}})
            .json["success"]);
    EXPECT_EQ(teacher.get("/api/current").status, 401);  // the old session stays ended
    // A new login with the new password works, so only the session from before the delete is shut
    // out.
    EXPECT_EQ(logged_in("li", "again").get("/api/current").status, 200);
}

}  // namespace
}  // namespace tv::accounts
