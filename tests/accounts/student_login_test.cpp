// Private-student login, its lock-outs, the forced password change, and the guest entry.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/crypto.hpp"
#include "data_manager/login_state.hpp"
#include "support/server_fixture.hpp"

namespace tv {
namespace {
namespace stdfs = std::filesystem;
using testing::Browser;

// Sends private-student logins and the requests that follow them through the whole server, with a
// Browser holding each visitor's cookie and address. SetUp creates teacher li, reachable by user
// name or phone, with three students whose stored passwords are a hash, plain text, and the hash
// of the default initial password; each test picks the student whose state it needs. Lock-out
// tests move the fixture's clock instead of waiting. Since failed logins are counted per student
// and per address, the number and order of attempts inside a test matter.
class StudentLoginTest : public testing::ServerFixture {
  protected:
    // The base fixture must be set up first, because it provides services_ and the account store
    // used below. The teacher has to exist before the phone can be written into its record.
    void SetUp() override {
        ServerFixture::SetUp();
        add_teacher("li", "pw-li-123");
        ASSERT_TRUE(services_->accounts()
                        .modify_accounts([](Json& store) {
                            for (auto& t : store["teachers"])
                                if (t["username"] == "li") t["phone"] = "13800000001";
                            return true;
                        })
                        .ok());
        // Tests rely on the order of this list too: list[1] is student 1002.
        students("li",
                 Json::array({
                     {{"id", "1001"},
                      {"name", "张三"},
                      {"password", crypto::hash_password("abc123")},
                      {"class", "一班"}},
                     {{"id", "1002"}, {"name", "李四"}, {"password", "plain-old"}, {"class", ""}},
                     {{"id", "1003"},
                      {"name", "王五"},
                      {"password",
                       crypto::hash_password(services_->accounts().default_initial_password())},
                      {"class", ""}},
                 }));
    }
    void students(const std::string& teacher, const Json& list) {
        // A failing ASSERT leaves only this helper, not the test that called it.
        ASSERT_TRUE(services_->data->private_students.save_private_students(teacher, list));
    }
    // Lets a test pass a temporary browser. Inside, b is a named variable and so an lvalue, which
    // selects the overload below rather than calling this one again.
    testing::Reply login(Browser&& b, const Json& body) { return login(b, body); }
    testing::Reply login(Browser& b, const Json& body) {
        return b.post_json("/api/login/private-student", body);
    }
    static Json creds(const std::string& id, const std::string& pw,
                      const std::string& teacher = "13800000001") {
        // The field is called teacherPhone, but the server also accepts a user name in it, so
        // tests pass "li" here as well.
        return {{"teacherPhone", teacher}, {"studentId", id}, {"password", pw}};
    }
};

TEST_F(StudentLoginTest, RefusalsInTheirOrder) {
    // One browser can run all the cases: only one of them is a wrong password for li's student
    // 1001, far below the five failures that lock a student.
    Browser b = browser();
    struct Case {
        Json body;
        const char* message;
    };
    const Case cases[] = {
        {{{"studentId", "1001"}, {"password", "abc123"}}, "请填写完整信息"},
        {creds("", "abc123"), "请填写完整信息"},
        {creds("1001", ""), "请填写完整信息"},
        // An unknown teacher is not told apart from a wrong password.
        {creds("1001", "abc123", "13999999999"), "学号或密码错误"},
        {creds("1001", "wrong"), "学号或密码错误"},
        {creds("9999", "abc123"), "学号或密码错误"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body.dump());
        auto r = login(b, c.body);
        // A refused login is still HTTP 200; callers have to look at success.
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.json["success"], false);
        EXPECT_EQ(r.json["message"], c.message);
    }
    // Valid JSON that is not an object takes the error path instead: status 500, the reason in the
    // message, and a line in the log.
    auto r = b.call("POST", "/api/login/private-student", "[1, 2]", "application/json");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.json["message"], "服务器错误: 请求数据必须是JSON对象");
    EXPECT_NE(printed().find("❌ 私有学生登录异常: "), std::string::npos);
}

TEST_F(StudentLoginTest, LoginByPhoneOrUserNameRecordsTheStudent) {
    for (const char* who : {"13800000001", "li"}) {
        // A new browser each round, so the cookie checked below can only come from this login.
        Browser b = browser();
        auto r = login(b, creds("1001", "abc123", who));
        ASSERT_EQ(r.json["success"], true) << r.response.body;
        // Comparing the dumped text fixes the order of the keys as well as their values.
        EXPECT_EQ(
            r.json["user"].dump(),
            R"({"type":"private-student","id":"1001","name":"张三","teacher":"li","teacherName":"li老师"})");
        // The key is left out altogether when no change is needed, rather than sent as false.
        EXPECT_FALSE(r.json.contains("mustChangePassword"));
        EXPECT_FALSE(b.cookie().empty());
        EXPECT_EQ(printed().find("abc123"), std::string::npos);
    }
}

TEST_F(StudentLoginTest, FirstMatchingTeacherInFileOrderWins) {
    // wang's phone is li's user name: wang comes later in the file, so "li" names li.
    add_teacher("wang", "pw-wang-1");
    ASSERT_TRUE(services_->accounts()
                    .modify_accounts([](Json& store) {
                        for (auto& t : store["teachers"])
                            if (t["username"] == "wang") t["phone"] = "li";
                        return true;
                    })
                    .ok());
    // Both teachers now have a student 1001, so only the password shows which teacher the login
    // chose.
    students("wang", Json::array({{{"id", "1001"},
                                   {"name", "x"},
                                   {"password", crypto::hash_password("w")},
                                   {"class", ""}}}));
    Browser b = browser();
    // "w" is right for wang's student, yet it is refused: once li has matched, the search does not
    // go on to a later teacher.
    EXPECT_EQ(login(b, creds("1001", "w", "li")).json["message"], "学号或密码错误");
    EXPECT_EQ(login(b, creds("1001", "abc123", "li")).json["success"], true);
}

TEST_F(StudentLoginTest, PlainPasswordFromAnOlderFileIsAcceptedAndStoredHashed) {
    Browser b = browser();
    // This login compares against the plain text and, on success, replaces it with a hash.
    ASSERT_EQ(login(b, creds("1002", "plain-old")).json["success"], true);
    const Json list = services_->data->private_students.load_private_students("li");
    const std::string stored = list[1]["password"];
    EXPECT_TRUE(crypto::is_password_hash(stored));
    EXPECT_TRUE(crypto::verify_password("plain-old", stored));
    // The second login goes through the stored hash, so the student's password still works after
    // the conversion.
    EXPECT_EQ(login(b, creds("1002", "plain-old")).json["success"], true);
}

TEST_F(StudentLoginTest, DefaultPasswordAsksForANewOneAndTheChangeWorks) {
    Browser b = browser();
    const std::string initial = services_->accounts().default_initial_password();
    auto r = login(b, creds("1003", initial));
    ASSERT_EQ(r.json["success"], true);
    EXPECT_EQ(r.json["mustChangePassword"], true);

    struct Case {
        Json body;
        int status;
        const char* message;
    };
    // The order matters: the three refusals need the initial password to be still in force, so the
    // case that changes it comes last.
    const Case cases[] = {
        {{{"oldPassword", initial}, {"newPassword", ""}}, 400, "新密码不能为空"},
        {{{"oldPassword", initial}, {"newPassword", initial}}, 400, "新密码不能与初始密码相同"},
        {{{"oldPassword", "nope"}, {"newPassword", "s3cret"}}, 400, "原密码错误"},
        {{{"oldPassword", initial}, {"newPassword", "s3cret"}}, 200, "密码修改成功"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body.dump());
        auto reply = b.post_json("/api/student/password", c.body);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.json["message"], c.message);
    }
    // A browser without a cookie, so these answers depend on the stored password and not on the
    // session that made the change.
    Browser other = browser("10.0.0.2");
    EXPECT_EQ(login(other, creds("1003", initial)).json["success"], false);
    auto again = login(other, creds("1003", "s3cret"));
    EXPECT_EQ(again.json["success"], true);
    // The demand for a new password ends with the change.
    EXPECT_FALSE(again.json.contains("mustChangePassword"));
    // Without a login the request is refused with 401 before its fields matter.
    EXPECT_EQ(browser().post_json("/api/student/password", {{"newPassword", "x"}}).status, 401);
}

TEST_F(StudentLoginTest, TheInitialPasswordOpensOnlyItsOwnChangeOnTheServer) {
    Browser b = browser();
    const std::string initial = services_->accounts().default_initial_password();
    ASSERT_EQ(login(b, creds("1003", initial)).json["success"], true);
    // Two browsers now hold the same cookie, as if it had been copied from the first.
    Browser copy = browser("10.0.0.3");
    copy.set_cookie(b.cookie());
    const auto folders = [](Browser& who) { return who.get("/api/student/accessible-folders"); };
    auto held = folders(b);
    // The student is logged in, so this is 403 and not 401. Only some requests are held back: the
    // one for the current student still answers below.
    EXPECT_EQ(held.status, 403);
    EXPECT_EQ(held.json["message"], "请先修改初始密码");
    EXPECT_EQ(b.get("/api/student/current").json["user"]["id"], "1003");
    ASSERT_EQ(
        b.post_json("/api/student/password", {{"oldPassword", initial}, {"newPassword", "s3cret"}})
            .json["success"],
        true);
    // The browser that made the change goes on without a new login.
    EXPECT_EQ(folders(b).status, 200);
    // A copy of the old cookie (someone who saw the initial login) is logged out.
    EXPECT_TRUE(copy.get("/api/student/current").json["user"].is_null());
}

TEST_F(StudentLoginTest, AResetOrDeletionLogsTheStudentOutEverywhere) {
    Browser teacher = logged_in("li", "pw-li-123");
    struct Case {
        const char* name;
        std::string method, target;
        Json body;
    };
    // Each round logs in as 1001 with "abc123", so the reset and the new password set that same
    // value again. Deletion comes last because it removes the student.
    const Case cases[] = {
        {"reset",
         "POST",
         "/api/teacher/private-students/reset-password",
         {{"studentIds", Json::array({"1001"})}, {"newPassword", "abc123"}}},
        {"new password", "PUT", "/api/teacher/private-students/1001", {{"password", "abc123"}}},
        {"deletion", "DELETE", "/api/teacher/private-students/1001", Json()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Browser b = browser("10.0.0.4");
        ASSERT_EQ(login(b, creds("1001", "abc123")).json["success"], true);
        Browser other = browser("10.0.0.5");
        // A bystander who must not be affected by what happens to student 1001.
        ASSERT_EQ(login(other, creds("1002", "plain-old")).json["success"], true);
        EXPECT_EQ(b.get("/api/student/accessible-folders").status, 200);
        // A null body means the request is sent with none, as for DELETE.
        auto done = teacher.call(c.method, c.target, c.body.is_null() ? "" : c.body.dump(),
                                 "application/json");
        ASSERT_EQ(done.json["success"], true) << done.response.body;
        // The two requests report the ended session differently: this one answers with a null
        // user, the next with 401.
        EXPECT_TRUE(b.get("/api/student/current").json["user"].is_null());
        EXPECT_EQ(b.get("/api/student/accessible-folders").status, 401);
        // Another student of the same teacher stays logged in.
        EXPECT_EQ(other.get("/api/student/current").json["user"]["id"], "1002");
    }
}

TEST_F(StudentLoginTest, FiveFailuresLockOneStudentFor900Seconds) {
    Browser b = browser();
    // The fifth failure still gets the ordinary message; the lock shows from the sixth attempt on.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(login(b, creds("1001", "bad")).json["message"], "学号或密码错误");
    // Locked even with the right password, and from another address.
    Browser elsewhere = browser("10.0.0.9");
    EXPECT_EQ(login(elsewhere, creds("1001", "abc123")).json["message"],
              "登录失败次数过多，请15分钟后再试");
    // Other students of the same address are not affected.
    EXPECT_EQ(login(b, creds("1002", "plain-old")).json["success"], true);
    // 899 seconds is one short of the lock. The attempt made here does not extend it, since one
    // more second is enough for the login below.
    clock_.advance(std::chrono::seconds(899));
    EXPECT_EQ(login(b, creds("1001", "abc123")).json["message"],
              "登录失败次数过多，请15分钟后再试");
    clock_.advance(std::chrono::seconds(1));
    EXPECT_EQ(login(b, creds("1001", "abc123")).json["success"], true);
}

TEST_F(StudentLoginTest, OneAddressIsLockedAfterTheLooserCount) {
    Browser b = browser("10.0.0.5");
    // Odd rounds use a new student id each time; even rounds use 1001 under a new unknown teacher.
    // That gives 15 failures of each kind, and all 30 get the ordinary message.
    for (int i = 0; i < 30; ++i) {
        // Spread over students (and unknown teachers) so no single student is locked first.
        auto r = i % 2 ? login(b, creds("s" + std::to_string(i), "x"))
                       : login(b, creds("1001", "x", "t" + std::to_string(i)));
        EXPECT_NE(r.json["message"], "登录失败次数过多，请15分钟后再试") << i;
    }
    EXPECT_EQ(login(b, creds("1001", "abc123")).json["message"],
              "登录失败次数过多，请15分钟后再试");
    Browser other = browser("10.0.0.6");
    // Also shows that the failures under unknown teachers did not count against li's student 1001,
    // who would otherwise be locked here too.
    EXPECT_EQ(login(other, creds("1001", "abc123")).json["success"], true);
}

TEST_F(StudentLoginTest, GuestAndPublicListAnswerTheSameTasksAndKeepTheSession) {
    const stdfs::path root = paths_.template_folder();
    stdfs::create_directories(root / "li" / "quiz");
    // This task is open to logged-in students of other teachers but is not public, so it must be
    // missing from both answers.
    stdfs::create_directories(root / "li" / "hidden");
    std::ofstream(root / "li" / "quiz" / ".task.json") << R"({"public": true})";
    std::ofstream(root / "li" / "hidden" / ".task.json") << R"({"allowGlobalStudents": true})";
    // A task of a teacher without an account keeps its user name; a page's title is told.
    stdfs::create_directories(root / "gone" / "old");
    std::ofstream(root / "gone" / "old" / ".task.json") << R"({"public": true})";
    std::ofstream(root / "gone" / "old" / "index.html") << "<title>分数 &amp; 小数</title>";
    Browser b = browser();
    auto guest = b.post_json("/api/login/guest", Json::object());
    auto list = b.get("/api/public/tasks");
    EXPECT_EQ(guest.json, list.json);
    // Optional keys are left out when there is nothing to tell: "gone" has no teacherName, and
    // quiz, which has no page file, has no title. The &amp; in the title comes back decoded.
    EXPECT_EQ(
        list.json.dump(),
        R"({"success":true,"tasks":[)"
        R"({"teacher":"gone","taskName":"old","url":"/我的课件/gone/old/index.html","title":"分数 & 小数"},)"
        R"({"teacher":"li","taskName":"quiz","url":"/我的课件/li/quiz/index.html","teacherName":"li老师"}]})");
    // Entering as a guest sets no cookie, so it starts no session.
    EXPECT_EQ(b.cookie(), "");
}

TEST_F(StudentLoginTest, RefusedLoginKeepsTheEarlierStudent) {
    Browser b = browser();
    ASSERT_EQ(login(b, creds("1001", "abc123")).json["success"], true);
    const std::string cookie = b.cookie();
    EXPECT_EQ(login(b, creds("1002", "wrong")).json["success"], false);
    // A failed attempt as another student must neither clear nor replace the session that is
    // already there.
    EXPECT_EQ(b.cookie(), cookie);
}

}  // namespace
}  // namespace tv
