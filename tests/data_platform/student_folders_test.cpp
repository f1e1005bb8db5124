// A private student's folders: the list of what the teacher opened and the content of one
// opened folder, with every refusal in its order and the confinement to the opened folder.
#include <gtest/gtest.h>

#include "common/crypto.hpp"
#include "data_platform/student_folders.hpp"
#include "workspace/workspace_fixture.hpp"

namespace tv::data_platform {
namespace {

using tv::testing::Browser;
using tv::testing::Reply;
namespace stdfs = std::filesystem;

// Sets up one private student of teacher li and folders that differ in what their meta opens, so
// each test can log in through student() and see which folders are reachable.
class StudentFoldersTest : public workspace::testing::WorkspaceFixture {
  protected:
    // The base setup runs first because services_ and the helpers used here belong to it. Only
    // li/open and li/global should be reachable: li/closed is merely public, li/data carries the
    // opening flag but is refused all the same, and zhang/open belongs to another teacher. The
    // text "secret-content" marks files whose content must not turn up in an answer.
    void SetUp() override {
        WorkspaceFixture::SetUp();
        ASSERT_TRUE(services_->data->private_students.save_private_students(
            "li", Json::array({{{"id", "1001"},
                                {"name", "张三"},
                                {"password", crypto::hash_password("abc123")},
                                {"class", ""}}})));
        meta("li/open", {{"allowPrivateStudents", true}});
        meta("li/global", {{"allowGlobalStudents", true}});
        meta("li/closed", {{"public", true}});
        put("li/closed/secret.html", "secret-content");
        meta("li/data", {{"allowPrivateStudents", true}});
        put("li/data/other/record.json", "secret-content");
        meta("zhang/open", {{"allowPrivateStudents", true}});
        put("li/notes.txt");
    }
    // Each call logs in with a fresh browser. A failed login is recorded with EXPECT because
    // gtest's ASSERT macros cannot be used in a function that returns a value; the test then
    // carries on with a browser that is not logged in.
    Browser student() {
        Browser b = browser();
        const Reply r =
            b.post_json("/api/login/private-student",
                        {{"teacherPhone", "li"}, {"studentId", "1001"}, {"password", "abc123"}});
        EXPECT_EQ(r.json.value("success", false), true) << r.response.body;
        return b;
    }
};

TEST_F(StudentFoldersTest, WithoutAStudentLoginBothAnswer401) {
    for (Browser b : {browser(), li()}) {
        // The second target names a folder that is open to students, so the 401 comes from the
        // missing student login and not from the folder.
        for (const char* target :
             {"/api/student/accessible-folders", "/api/student/folder-content?path=li/open"}) {
            const Reply r = b.get(target);
            EXPECT_EQ(r.status, 401) << target;
            EXPECT_EQ(message(r), "未登录");
            EXPECT_EQ(r.json["success"], false);
        }
    }
    EXPECT_EQ(browser().get("/api/student/current").json["user"], nullptr);
}

TEST_F(StudentFoldersTest, TheOpenedFirstLevelFoldersOfTheOwnTeacher) {
    Browser b = student();
    const Reply r = b.get("/api/student/accessible-folders");
    ASSERT_EQ(r.status, 200) << r.response.body;
    std::vector<std::string> paths;
    for (const auto& f : r.json["folders"]) paths.push_back(f["path"]);
    // Exact equality also proves what is left out: li/closed, li/data despite its flag, and
    // zhang/open. It fixes the order too, global before open.
    EXPECT_EQ(paths, (std::vector<std::string>{"li/global", "li/open"}));
    const Json& first = r.json["folders"][0];
    EXPECT_EQ(first["teacher"], "li");
    EXPECT_EQ(first["folderName"], "global");
    EXPECT_EQ(first["meta"], Json({{"allowGlobalStudents", true}}));
    // The session says who is logged in, and logging out ends only the student's login.
    EXPECT_EQ(b.get("/api/student/current").json["user"]["name"], "张三");
    EXPECT_EQ(b.post_json("/api/student/logout", Json::object()).status, 200);
    EXPECT_EQ(b.get("/api/student/accessible-folders").status, 401);
}

TEST_F(StudentFoldersTest, AStudentWithoutTeacherIsRefused) {
    // Calls the class directly, without a login, so that a user value lacking the teacher field
    // can be passed in.
    StudentFolders folders(paths_, services_->data->task_meta);
    const data_platform::Reply r =
        folders.accessible_folders(Json{{"type", "private-student"}, {"id", "1"}});
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body["message"], "学生所属教师信息缺失");
}

TEST_F(StudentFoldersTest, ContentSortedFoldersFirstWithoutMetaOrHiddenNames) {
    mkdir("li/open/sub");
    put("li/open/b.html");
    put("li/open/A.txt");
    put("li/open/.hidden");
    put("li/open/sub/inner.html");
    Browser b = student();
    // With or without the trailing slash the same items come back. currentPath repeats the request
    // as sent, while item paths are joined with a single slash: "li/open/" still gives
    // "li/open/sub".
    for (const std::string path : {"li/open", "li/open/"}) {
        const Reply r = b.get("/api/student/folder-content?path=" + q(path));
        ASSERT_EQ(r.status, 200) << r.response.body;
        // "sub" would come last by name and leads only because folders go before files.
        EXPECT_EQ(names(r.json["items"]), (std::vector<std::string>{"sub", "A.txt", "b.html"}));
        EXPECT_EQ(r.json["currentPath"], path);
        EXPECT_EQ(r.json["items"][0]["path"], "li/open/sub");
        EXPECT_EQ(r.json["items"][2]["path"], "li/open/b.html");
    }
    // The subfolder has no meta of its own here; the opening of li/open covers what lies beneath
    // it.
    const Reply sub = b.get("/api/student/folder-content?path=li/open/sub");
    ASSERT_EQ(sub.status, 200);
    EXPECT_EQ(sub.json["items"][0]["path"], "li/open/sub/inner.html");
    EXPECT_EQ(b.get("/api/student/folder-content?path=li/global").status, 200);
}

TEST_F(StudentFoldersTest, RefusalsInTheirOrder) {
    const stdfs::path outside = dir_ / "outside";
    stdfs::create_directories(outside);
    ASSERT_TRUE(fs::write_file_atomic(outside / "secret.txt", "secret-content"));
    // The linked folder brings its own opening flag, so the 404 expected for li/linked, rather
    // than 403, shows that a flag found through the link does not make the target readable.
    ASSERT_TRUE(json::write_file_atomic(outside / ".task.json", Json{{"allowPrivateStudents", 1}}));
    mkdir("li/open/sub");
    put("li/open/page.html");
    mkdir("li/open/.git");
    stdfs::create_directory_symlink(root() / "li" / "closed", root() / "li/open/to_sibling");
    stdfs::create_directory_symlink(outside, root() / "li/open/to_outside");
    stdfs::create_symlink(root() / "li" / "student.json", root() / "li/open/students");
    stdfs::create_directory_symlink(outside, root() / "li/linked");

    struct Case {
        std::string path;
        int status;
        std::string message;
    };
    // The status tells how far a path gets. The first segment must be the student's own teacher,
    // so "../li/open" fails on "..". The second must be an opened folder: "li/../li/open" fails on
    // "..", and in "li/open\..\closed" the whole rest counts as one unopened name. Past that point
    // every refusal is the same 404, so a climb, a hidden folder, a plain file and a missing name
    // cannot be told apart.
    const std::vector<Case> cases = {
        {"", 400, "缺少路径参数"},
        {"li", 400, "路径格式错误"},
        {"zhang/open", 403, "无权访问其他教师的文件夹"},
        {"../li/open", 403, "无权访问其他教师的文件夹"},
        {"li/", 403, "无权访问该文件夹"},
        {"li/closed", 403, "无权访问该文件夹"},
        {"li/..", 403, "无权访问该文件夹"},
        {"li/../li/open", 403, "无权访问该文件夹"},
        {"li/data", 403, "无权访问该文件夹"},
        {"li/data/other", 403, "无权访问该文件夹"},
        {"li/open\\..\\closed", 403, "无权访问该文件夹"},
        {"li/open/../closed", 404, "目录不存在"},
        {"li/open/sub/../../closed", 404, "目录不存在"},
        {"li/open/sub\\..\\..\\closed", 404, "目录不存在"},
        {"li/open/..", 404, "目录不存在"},
        {"li/open/.git", 404, "目录不存在"},
        {"li/open/page.html", 404, "目录不存在"},
        {"li/open/missing", 404, "目录不存在"},
        {"li/open/to_sibling", 404, "目录不存在"},
        {"li/open/to_outside", 404, "目录不存在"},
        {"li/open//etc", 404, "目录不存在"},
        {"li/linked", 404, "目录不存在"},
    };
    Browser b = student();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const Reply r = b.get("/api/student/folder-content?path=" + q(c.path));
        EXPECT_EQ(r.status, c.status) << r.response.body;
        EXPECT_EQ(message(r), c.message);
        EXPECT_EQ(r.json["success"], false);
        // The word matches the marker content as well as the names secret.html and secret.txt, so
        // neither a file's text nor a listing of its folder may leak into a refusal.
        EXPECT_EQ(r.response.body.find("secret"), std::string::npos);
    }
    // Leaving the parameter out altogether gives the same status as sending it empty.
    EXPECT_EQ(b.get("/api/student/folder-content").status, 400);
    // An encoded separator is decoded once, to a separator: the climb is still refused.
    EXPECT_EQ(b.get("/api/student/folder-content?path=li%2Fopen%2F..%2Fclosed").status, 404);
    // Links out of the opened folder are not named in its listing; student.json never shows.
    const Reply r = b.get("/api/student/folder-content?path=li/open");
    EXPECT_EQ(names(r.json["items"]), (std::vector<std::string>{"sub", "page.html"}));
    // The answer store is not offered as a folder either.
    const Reply list = b.get("/api/student/accessible-folders");
    for (const auto& f : list.json["folders"]) EXPECT_NE(f["folderName"], "data");
}

}  // namespace
}  // namespace tv::data_platform
