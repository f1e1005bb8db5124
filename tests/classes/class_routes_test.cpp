// The classes and students API, through the application as the browser calls it.
#include <gtest/gtest.h>

#include "classes/class_api.hpp"
#include "common/fs.hpp"
#include "support/server_fixture.hpp"

namespace tv::classes {
namespace {

using tv::testing::Browser;
using tv::testing::Reply;

// Every test starts with the administrator boss, already logged in as admin_, and the ordinary
// teacher li, who logs in where a test needs it.
class ClassRoutesTest : public tv::testing::ServerFixture {
  protected:
    void SetUp() override {
        // The base goes first, since adding teachers and logging in both rely on the server it
        // sets up. admin_ stays null until the last line of this method.
        ServerFixture::SetUp();
        add_teacher("boss", "boss-pw", "admin");
        add_teacher("li", "li-pw");
        admin_ = std::make_unique<Browser>(logged_in("boss", "boss-pw"));
    }
    Reply call(Browser& b, const std::string& method, const std::string& target,
               const Json& body = nullptr) {
        // A null body is sent as empty text, not as the word null, so a call without a body really
        // has none. The content type is JSON in both cases.
        return b.call(method, target, body.is_null() ? "" : body.dump(), "application/json");
    }
    // A reply object without a message gives empty text, which equals none of the messages
    // expected in these tests.
    static std::string message(const Reply& r) { return r.json.value("message", ""); }
    // The result is dereferenced unchecked, so accounts.json must exist by the time this is
    // called.
    std::string accounts_text() { return *fs::read_file(paths_.data_folder() / "accounts.json"); }

    std::unique_ptr<Browser> admin_;
};

TEST_F(ClassRoutesTest, AdministratorCreatesUpdatesAndDeletesAClass) {
    // Teachers go in as account names and come back as display names: li is answered as li老师. The
    // subject teachers are sent as one text and answered as an array.
    Reply created = call(*admin_, "POST", "/api/classes",
                         {{"name", "一班"}, {"headTeacher", "li"}, {"subjectTeachers", "boss"}});
    EXPECT_EQ(created.status, 200);
    // Comparing the whole object also catches an extra field in the answer.
    EXPECT_EQ(created.json, Json({{"success", true}, {"message", "班级创建成功"}}));

    Reply list = admin_->get("/api/classes");
    ASSERT_EQ(list.status, 200);
    EXPECT_EQ(list.json["currentTeacher"], "boss");
    EXPECT_EQ(list.json["teacherName"], "boss老师");
    EXPECT_EQ(list.json["isAdmin"], true);
    const Json klass = list.json["classes"].at(0);
    EXPECT_EQ(klass["headTeacher"], "li老师");
    EXPECT_EQ(klass["subjectTeachers"], Json::array({"boss老师"}));
    EXPECT_EQ(klass["id"], "class_1");

    // The path names the class; the body's name cannot rename it.
    Reply updated = call(*admin_, "PUT", "/api/classes/%E4%B8%80%E7%8F%AD", {{"name", "二班"}});
    EXPECT_EQ(message(updated), "班级信息更新成功");
    EXPECT_EQ(admin_->get("/api/classes").json["classes"].at(0)["name"], "一班");

    // The escapes are the UTF-8 bytes of 一班, so this also checks that the path is decoded before
    // the class is looked up.
    EXPECT_EQ(message(call(*admin_, "DELETE", "/api/classes/%E4%B8%80%E7%8F%AD")), "班级删除成功");
    // Deleting a class that is gone is still status 200. The failure is told by success and
    // message in the body, so a caller cannot go by the status alone.
    Reply gone = call(*admin_, "DELETE", "/api/classes/%E4%B8%80%E7%8F%AD");
    EXPECT_EQ(gone.status, 200);
    EXPECT_EQ(gone.json, Json({{"success", false}, {"message", "班级不存在"}}));
}

// The login check comes first with 401, then the role check with 403, and both come before the
// body is judged.
TEST_F(ClassRoutesTest, RefusalsInTheirOrder) {
    Browser nobody = browser();
    Browser teacher = logged_in("li", "li-pw");
    struct Case {
        const char* method;
        const char* target;
        const char* forbidden;
    } cases[] = {
        {"POST", "/api/classes", "权限不足，只有管理员可以创建班级"},
        {"PUT", "/api/classes/x", "权限不足，只有管理员可以更新班级"},
        {"DELETE", "/api/classes/x", "权限不足，只有管理员可以删除班级"},
        {"DELETE", "/api/classes/batch-delete", "权限不足，只有管理员可以批量删除班级"},
        {"POST", "/api/students", "权限不足，只有管理员可以添加学生"},
        {"POST", "/api/students/batch", "权限不足，只有管理员可以批量添加学生"},
        {"DELETE", "/api/students/x", "权限不足，只有管理员可以删除学生"},
    };
    // This one body goes to every route. It would do for creating a class or a student, but the
    // batch routes expect another shape; since they answer 403 as well, the role is checked before
    // the body.
    const Json valid = {{"name", "x"}, {"id", "x"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.target);
        Reply anonymous = call(nobody, c.method, c.target, valid);
        EXPECT_EQ(anonymous.status, 401);
        EXPECT_EQ(anonymous.json, Json({{"success", false}, {"message", "未登录"}}));
        Reply refused = call(teacher, c.method, c.target, valid);
        EXPECT_EQ(refused.status, 403);
        EXPECT_EQ(message(refused), c.forbidden);
    }
    // Reading needs a login but no administrator role, as li's own requests in later tests show.
    EXPECT_EQ(nobody.get("/api/classes").status, 401);
    EXPECT_EQ(nobody.get("/api/students").status, 401);
    // The refused POST carried a usable class name, so an empty list shows that the refusal
    // stopped the write.
    EXPECT_TRUE(admin_->get("/api/classes").json["classes"].empty());
}

TEST_F(ClassRoutesTest, BadBodiesAreRefusedAndNothingIsWritten) {
    // The raw file text is kept, so even a rewrite that merely changed the formatting would be
    // noticed at the end.
    const std::string before = accounts_text();
    struct Case {
        const char* method;
        const char* target;
        std::string body;
        const char* message;
    } cases[] = {
        {"POST", "/api/classes", "[]", "无效的班级数据"},
        {"POST", "/api/classes", R"({"headTeacher": "li"})", "无效的班级数据"},
        {"POST", "/api/classes", "not json", "无效的班级数据"},
        {"POST", "/api/classes", R"({"name": "../x"})", "无效的班级名称"},
        {"POST", "/api/classes", R"({"name": "a\u0007"})", "无效的班级名称"},
        {"PUT", "/api/classes/x", R"({"room": 1})", "无效的班级数据"},
        {"POST", "/api/students", R"({"name": "张三"})", "无效的学生数据"},
        {"POST", "/api/students", R"("S1")", "无效的学生数据"},
        {"POST", "/api/students", R"({"id": "a/b"})", "无效的学号"},
        {"POST", "/api/students/batch", R"({"id": "S1"})", "无效的数据格式"},
        {"POST", "/api/students/batch", R"([{"id": "S1"}, {"id": "S1"}])",
         "第 2 条: 学号 S1 在列表中重复"},
        {"DELETE", "/api/classes/batch-delete", R"({})", "缺少班级名称列表"},
        {"DELETE", "/api/classes/batch-delete", R"([1])", "缺少班级名称列表"},
        {"DELETE", "/api/classes/batch-delete", R"({"classNames": []})", "无效的班级名称列表"},
        {"DELETE", "/api/classes/batch-delete", R"({"classNames": "一班"})", "无效的班级名称列表"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.target + " " + c.body);
        // Goes past the call helper because some bodies are not JSON and must arrive exactly as
        // written.
        Reply r = admin_->call(c.method, c.target, c.body, "application/json");
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.json, Json({{"success", false}, {"message", c.message}}));
    }
    // The ids are all different, so the size limit is the reason for refusal and not a repeated
    // id.
    Json huge = Json::array();
    for (int i = 0; i < 10000; ++i) huge.push_back({{"id", std::to_string(i)}});
    EXPECT_EQ(message(call(*admin_, "POST", "/api/students/batch", huge)),
              "一次最多导入 1000 名学生");
    // The batch with S1 twice begins with an entry that is valid by itself. Unchanged text means a
    // batch with one bad entry stores none of them.
    EXPECT_EQ(accounts_text(), before);
}

TEST_F(ClassRoutesTest, AnswersNormaliseStoredClasses) {
    // Writes straight to the store, since the classes wanted here have shapes that need not come
    // from the API, such as a numeric id or a list with a trailing comma.
    ASSERT_TRUE(services_->accounts()
                    .modify_accounts([](Json& store) {
                        store["classes"] = Json::parse(R"([
                          {"name": "a", "subjectTeachers": " 甲 , 乙 ,"},
                          {"name": "b", "id": "class_1", "headTeacher": ""},
                          {"name": "c", "subjectTeachers": ["丙"]},
                          {"name": "d", "id": 7}])");
                        return true;
                    })
                    .ok());
    const Json classes = admin_->get("/api/classes").json["classes"];
    // A missing head teacher becomes 未设置, but an empty one stays empty. Text is split at commas,
    // trimmed, and its empty parts dropped: " 甲 , 乙 ," gives 甲 and 乙. Stored ids are kept, even
    // the number 7, and a generated id avoids them: the first class gets class_2 because the
    // second already holds class_1.
    const struct {
        const char* name;
        Json head;
        Json subjects;
        Json id;
    } expected[] = {
        {"a", "未设置", Json::array({"甲", "乙"}), "class_2"},
        {"b", "", Json::array(), "class_1"},
        {"c", "未设置", Json::array({"丙"}), "class_3"},
        {"d", "未设置", Json::array(), 7},
    };
    // Stops on a wrong count, since the loop indexes four entries.
    ASSERT_EQ(classes.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(classes[i]["name"], expected[i].name);
        EXPECT_EQ(classes[i]["headTeacher"], expected[i].head);
        EXPECT_EQ(classes[i]["subjectTeachers"], expected[i].subjects);
        EXPECT_EQ(classes[i]["id"], expected[i].id);
    }
}

TEST_F(ClassRoutesTest, BatchDeleteCountsSuccessesAndErrors) {
    for (const char* name : {"一班", "二班", "三班", "batch-delete"})
        ASSERT_EQ(message(call(*admin_, "POST", "/api/classes", {{"name", name}})), "班级创建成功");
    // The cases run in order on one store, and each relies on what the earlier ones deleted. One
    // success is enough for success to be true, with the failures counted. When nothing is deleted
    // the answer has no counts and names the first three errors: d is missing from the message for
    // a, b, c and d. A name that is not text is shown by its value, as with 5.
    const struct {
        Json names;
        Json answer;
    } cases[] = {
        {Json::array({"一班", "无此班", "二班"}),
         {{"success", true},
          {"message", "成功删除 2 个班级，失败 1 个"},
          {"successCount", 2},
          {"errorCount", 1}}},
        {Json::array({"三班"}),
         {{"success", true},
          {"message", "成功删除 1 个班级"},
          {"successCount", 1},
          {"errorCount", 0}}},
        {Json::array({"a", "b", "c", "d"}),
         {{"success", false},
          {"message", "删除失败: 班级 a: 班级不存在; 班级 b: 班级不存在; 班级 c: 班级不存在"}}},
        {Json::array({5}), {{"success", false}, {"message", "删除失败: 班级 5: 无效的班级名称"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.names.dump());
        Reply r = call(*admin_, "DELETE", "/api/classes/batch-delete", {{"classNames", c.names}});
        EXPECT_EQ(r.json, c.answer);
    }
    // The fixed path wins: a class named batch-delete cannot be deleted singly.
    Reply single = call(*admin_, "DELETE", "/api/classes/batch-delete");
    // The request reached the batch handler, which found no list in the empty body.
    EXPECT_EQ(message(single), "缺少班级名称列表");
    // The other three classes were deleted above, so the survivor is at index 0.
    EXPECT_EQ(admin_->get("/api/classes").json["classes"].at(0)["name"], "batch-delete");
}

TEST_F(ClassRoutesTest, TeachersSeeTheirClassesAndStudentsWithoutPasswords) {
    // This session is opened before li has a class and is used again afterwards, so a new
    // assignment must show without another login.
    Browser teacher = logged_in("li", "li-pw");
    Reply none = teacher.get("/api/classes");
    EXPECT_EQ(none.json, Json({{"success", true},
                               {"classes", Json::array()},
                               {"message", "您还没有被分配任教的班级，请联系管理员"}}));
    EXPECT_TRUE(teacher.get("/api/students").json["students"].empty());

    ASSERT_TRUE(call(*admin_, "POST", "/api/classes", {{"name", "一班"}, {"subjectTeachers", "li"}})
                    .json["success"]);
    ASSERT_TRUE(call(*admin_, "POST", "/api/classes", {{"name", "二班"}}).json["success"]);
    // S1 is in li's class and S2 is not, which lets the checks below tell filtering from listing
    // everyone.
    EXPECT_EQ(message(call(*admin_, "POST", "/api/students/batch",
                           Json::array({{{"id", "S1"}, {"class", "一班"}, {"password", "p"}},
                                        {{"id", "S2"}, {"class", "二班"}}}))),
              "成功添加 2 名学生，更新 0 名学生");
    // Adding one student refuses an id that exists, so S1 keeps its class and password.
    EXPECT_EQ(message(call(*admin_, "POST", "/api/students", {{"id", "S1"}})), "学号已存在");

    Reply mine = teacher.get("/api/classes");
    EXPECT_EQ(mine.json["isAdmin"], false);
    EXPECT_EQ(mine.json["classes"].size(), 1u);
    const Json students = teacher.get("/api/students").json["students"];
    // S1 was stored without a name, and the answer fills one in from the id. The password sent for
    // it is left out.
    EXPECT_EQ(students, Json::parse(R"([{"id": "S1", "class": "一班", "name": "学生S1"}])"));
    for (const Json& s : admin_->get("/api/students").json["students"])
        EXPECT_FALSE(s.contains("password"));
    // Makes sure the loop above did not pass merely because the list was empty.
    EXPECT_EQ(admin_->get("/api/students").json["students"].size(), 2u);

    EXPECT_EQ(message(call(*admin_, "DELETE", "/api/students/S1")), "学生删除成功");
    EXPECT_EQ(message(call(*admin_, "DELETE", "/api/students/S1")), "学生不存在");
}

TEST_F(ClassRoutesTest, RenamedTeacherDoesNotInheritAClass) {
    // The class is given to the account boss, whose display name is boss老师. The rename below gives
    // li that same display name.
    ASSERT_TRUE(call(*admin_, "POST", "/api/classes", {{"name", "一班"}, {"headTeacher", "boss"}})
                    .json["success"]);
    ASSERT_TRUE(
        call(*admin_, "POST", "/api/students", {{"id", "S1"}, {"class", "一班"}}).json["success"]);
    // li takes the head teacher's display name.
    ASSERT_TRUE(services_->accounts().update_teacher_info("li", {{"name", "boss老师"}}).ok);
    // The login name is still li, and logging in after the rename means the session starts with
    // the new display name.
    Browser teacher = logged_in("li", "li-pw");
    // Matching teachers to classes by display name would hand li the class and its student. Empty
    // lists show that the account decides.
    EXPECT_TRUE(teacher.get("/api/classes").json["classes"].empty());
    EXPECT_TRUE(teacher.get("/api/students").json["students"].empty());
}

}  // namespace
}  // namespace tv::classes
