// Names that would make folders Windows cannot hold, or that hide what they are, are refused
// before anything is created; answers never carry the server's paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>

#include "common/fs.hpp"
#include "data_platform/submission_store.hpp"
#include "support/server_fixture.hpp"

namespace tv::data_platform {
namespace {
namespace stdfs = std::filesystem;
using tv::testing::Browser;
using tv::testing::Reply;

// Every test here starts from the shared server fixture and its temporary folders; the only
// addition is a way to compare the folder tree before and after a request.
class UnsafeNamesTest : public tv::testing::ServerFixture {
  protected:
    // Collects the path of each file and folder at any depth. Directory iteration has no fixed
    // order, so the list is sorted to let two snapshots be compared with ==. Only paths are
    // recorded: a changed file under an unchanged name would not show.
    std::vector<std::string> everything_below_root() const {
        std::vector<std::string> out;
        for (const auto& e : stdfs::recursive_directory_iterator(paths_.template_folder()))
            out.push_back(e.path().string());
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(UnsafeNamesTest, RefusedTeacherTaskAndStudentNamesMakeNoFolder) {
    const std::string long_name(101, 'a');
    // 101 characters, but 303 bytes in UTF-8. OrdinaryNamesStillWork accepts 100 of the same
    // character as a student id, so length is counted in characters there, not bytes.
    const std::string long_chinese = [] {
        std::string s;
        for (int i = 0; i < 101; ++i) s += "字";
        return s;
    }();
    struct Case {
        std::string teacher, activity, student, message;
    };
    const std::string kTeacher = "无效的教师用户名", kTask = "无效的任务名称",
                      kStudent = "无效的学生ID";
    // Each row spoils one field and keeps the other two acceptable, so the expected message also
    // proves which field was refused. The \x7f literal is split in two because a hex escape takes
    // as many hex digits as follow, and the "ac" of "ach" would be read into it.
    const std::vector<Case> cases = {
        {"CON", "q", "s", kTeacher},
        {"con", "q", "s", kTeacher},
        {"Nul.txt", "q", "s", kTeacher},
        {"aux .json", "q", "s", kTeacher},
        {"COM1", "q", "s", kTeacher},
        {"lpt9.x.y", "q", "s", kTeacher},
        {"prn", "q", "s", kTeacher},
        {"teach.", "q", "s", kTeacher},
        {"teach ", "q", "s", kTeacher},
        {"te\nach", "q", "s", kTeacher},
        {"te\x7f"
         "ach",
         "q", "s", kTeacher},
        {"te\u0085ach", "q", "s", kTeacher},
        {long_name, "q", "s", kTeacher},
        {long_chinese, "q", "s", kTeacher},
        {"t1", "CON", "s", kTask},
        {"t1", "unit/lpt1.html", "s", kTask},
        {"t1", "q.", "s", kTask},
        {"t1", "q ", "s", kTask},
        {"t1", "q\t", "s", kTask},
        {"t1", long_name, "s", kTask},
        {"t1", "q", std::string(5000, 's'), kStudent},
        {"t1", "q", long_name, kStudent},
        {"t1", "q", "s\r\nforged", kStudent},
    };
    Browser b = browser();
    const auto before = everything_below_root();
    for (const auto& c : cases) {
        // Dumping as JSON turns the line breaks and tabs inside some names into escapes, so the
        // trace stays on one line.
        SCOPED_TRACE(Json(c.teacher + " | " + c.activity + " | " + c.student).dump());
        Reply r = b.post_json(
            "/api/submit",
            {{"teacher", c.teacher}, {"activity_id", c.activity}, {"student_id", c.student}});
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(r.json["message"], c.message);
        EXPECT_EQ(r.json["success"], false);
    }
    // Compared once after all rows: a difference shows that some refused request left a path
    // behind, and the printed lists tell which.
    EXPECT_EQ(everything_below_root(), before);
}

TEST_F(UnsafeNamesTest, OrdinaryNamesStillWork) {
    Browser b = browser();
    // 300 bytes in UTF-8, more than the 255 bytes a Linux file name may have, so this id cannot
    // appear whole in the file name.
    std::string hundred_chinese;
    for (int i = 0; i < 100; ++i) hundred_chinese += "字";
    // No teacher name repeats between rows, so each listing below must hold exactly one
    // submission.
    for (const auto& [teacher, task, student] : std::vector<std::array<std::string, 3>>{
             {"CONSOLE", "COM10", "CON"},  // only the exact device names are refused
             {"con-1", "lpt", "学生 1."},  // a student id only names part of a file
             {"张老师", "第1课.html", hundred_chinese},
             {std::string(100, 't'), "unit/q", "s"},
         }) {
        SCOPED_TRACE(teacher + " | " + task);
        Reply r = b.post_json(
            "/api/submit", {{"teacher", teacher}, {"activity_id", task}, {"student_id", student}});
        ASSERT_EQ(r.status, 201) << r.response.body;
        const std::string name = r.json["filename"];
        // size() counts bytes, which is the unit of the file name limit.
        EXPECT_LE(name.size(), 255u);
        Reply listed = b.get("/api/submissions?teacher=" + teacher + "&activity_id=" + task);
        ASSERT_EQ(listed.json["total"], 1) << listed.response.body;
        // The full id has to come back, even the 300-byte one that the file name had no room for.
        EXPECT_EQ(listed.json["submissions"][0]["student_id"], student);
    }
}

TEST_F(UnsafeNamesTest, AFailedWriteAnswersWithoutServerPaths) {
    // A file in the place of the teacher's data folder makes the write fail.
    const stdfs::path teacher = paths_.template_folder() / "t1";
    // The folder must exist first, as ofstream creates a file but not its parents.
    stdfs::create_directories(teacher);
    { std::ofstream(teacher / "data") << "not a folder"; }
    Browser b = browser();
    Reply r =
        b.post_json("/api/submit", {{"teacher", "t1"}, {"activity_id", "q"}, {"student_id", "s"}});
    EXPECT_EQ(r.status, 500);
    const std::string message = r.json.value("message", "");
    // rfind with position 0 can match only at the start, so this checks for a prefix.
    EXPECT_EQ(message.rfind("服务器错误: ", 0), 0u) << message;
    EXPECT_EQ(r.response.body.find(dir_.string()), std::string::npos) << r.response.body;
    EXPECT_EQ(r.response.body.find("/tmp"), std::string::npos) << r.response.body;
    // The log keeps the detail for whoever looks after the server.
    EXPECT_NE(printed().find(teacher.string()), std::string::npos);
}

TEST(PublicReason, KeepsReasonsAndDropsPaths) {
    const std::filesystem::filesystem_error fs_error(
        "create_directories", "/srv/tessivar/我的课件/t1/data",
        std::make_error_code(std::errc::not_a_directory));
    // The what() text of a filesystem_error may include the path it was given; only the error
    // code's own message is expected here.
    EXPECT_EQ(fs::public_reason(fs_error),
              std::make_error_code(std::errc::not_a_directory).message());
    EXPECT_EQ(fs::public_reason(std::runtime_error("open /srv/x/y.json: No space left")),
              "内部错误");
    EXPECT_EQ(fs::public_reason(std::runtime_error("cannot open \"/srv/x\"")), "内部错误");
    // A slash alone does not make a path: the fraction here and the web address below must come
    // through unchanged.
    EXPECT_EQ(fs::public_reason(std::runtime_error("数据 1/2 无效")), "数据 1/2 无效");
    EXPECT_EQ(fs::public_reason(std::runtime_error("连接 http://127.0.0.1/v1 失败")),
              "连接 http://127.0.0.1/v1 失败");
}

}  // namespace
}  // namespace tv::data_platform
