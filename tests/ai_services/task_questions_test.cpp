// POST /api/ai/generate-task-questions in-process: questions stored in the folder's meta with
// its other keys kept, the order of checks, and nothing created when the page is missing,
// unreadable, unparsable or (lenient) holds no question.
#include <gtest/gtest.h>

#include "ai_services/ai_fixture.hpp"

namespace tv::ai_services {
namespace {
namespace stdfs = std::filesystem;
using tv::testing::Browser;
using tv::testing::Reply;

// Puts quiz pages into a teacher's folder, posts to the route, and compares the reply with the
// .task.json on disk. The page path is taken from the teacher's folder and the activity names the
// task folder that receives the meta. Without use_local the strict parser does the work; with it
// the lenient one does, and the two differ when a page has no question. No test here sets up a
// provider, so the questions come from the page alone.
const std::string kQuiz = R"(<!DOCTYPE html><html><head><meta charset="UTF-8"></head><body>
<div class="question" data-qid="1"><div class="question-text">1. 中国的首都是？</div>
<div class="option" data-value="A">北京</div><div class="option" data-value="B">B. 上海</div></div>
</body></html>)";

class TaskQuestionsTest : public tv::testing::AiFixture {
  protected:
    // Returns the reply unchecked, so that the same helper serves successes and refusals.
    Reply ask(Browser& b, const Json& body) {
        return b.post_json("/api/ai/generate-task-questions", body);
    }
};

TEST_F(TaskQuestionsTest, QuestionsLandInTheMetaBesideItsOtherKeys) {
    put_file("teach", "单元一/quiz.html", kQuiz);
    // The old meta has one key to be replaced and two to be kept. The page must be stored too, as
    // the route reads it from disk.
    put_file("teach", "单元一/.task.json",
             R"({"public": true, "questions": {"question_9": "旧的"}, "description": "测验"})");
    Browser b = logged_in("teach", "pw-teach-1");
    Reply r = ask(b, {{"teacher", "teach"},
                      {"activity_id", "单元一"},
                      {"html_file_path", "单元一/quiz.html"},
                      {"prompt", "ignored"}});
    ASSERT_EQ(r.status, 200) << r.response.body;
    // The questions object is replaced as a whole, so question_9 disappears instead of being
    // merged. The options key is new, and public and description stay as they were.
    const Json expected_meta = {{"public", true},
                                {"questions", {{"question_1", "中国的首都是？"}}},
                                {"description", "测验"},
                                {"options", {{"question_1", {"A. 北京", "B. 上海"}}}}};
    EXPECT_EQ(r.json,
              Json({{"success", true}, {"message", "题目生成成功"}, {"data", expected_meta}}));
    EXPECT_EQ(Json::parse(read(teacher_dir("teach") / "单元一/.task.json")), expected_meta);
    const std::string log = printed();
    // The request leaves use_local out, which is logged as False.
    for (const char* line :
         {"=== generate-task-questions 开始处理 ===", "teacher: teach", "use_local: False",
          "[DEBUG] 提取到 1 道题目", "OK: HTML 预处理完成：原始", "使用 AI 生成模式...",
          "[DEBUG] 本地解析完成: 1 道题目", "DEBUG: 准备保存 .task.json 到："})
        EXPECT_NE(log.find(line), std::string::npos) << line;
}

// The page lies in pages/ while the task folder 新任务 does not exist yet, so success shows that the
// two paths are resolved separately.
TEST_F(TaskQuestionsTest, PageIsNamedFromTheTeachersFolderAndTheTaskFolderIsMadeAfterwards) {
    put_file("teach", "pages/quiz.html", kQuiz);
    Browser b = logged_in("teach", "pw-teach-1");
    Reply r = ask(b, {{"teacher", "teach"},
                      {"activity_id", "新任务"},
                      {"html_file_path", "pages/quiz.html"},
                      {"use_local", true}});
    ASSERT_EQ(r.status, 200) << r.response.body;
    EXPECT_EQ(r.json["data"]["questions"], Json({{"question_1", "中国的首都是？"}}));
    EXPECT_TRUE(stdfs::exists(teacher_dir("teach") / "新任务/.task.json"));
}

TEST_F(TaskQuestionsTest, NothingFoundOnEachPath) {
    put_file("teach", "u/plain.html", "<p>没有题目的页面</p>");
    put_file("teach", "u/.task.json", R"({"public": true})");
    Browser b = logged_in("teach", "pw-teach-1");
    Json body = {{"teacher", "teach"},
                 {"activity_id", "u"},
                 {"html_file_path", "u/plain.html"},
                 {"use_local", true}};
    // The lenient request goes first because it must leave the meta untouched. The strict one
    // succeeds on the same page, so in the reverse order the file could already have changed.
    Reply lenient = ask(b, body);
    EXPECT_EQ(lenient.status, 400);
    EXPECT_EQ(lenient.json["message"], "本地解析失败，未提取到题目");
    EXPECT_EQ(Json::parse(read(teacher_dir("teach") / "u/.task.json")), Json({{"public", true}}));
    body["use_local"] = false;
    Reply strict = ask(b, body);
    // Finding nothing is no error on the strict path: the reply carries empty questions and
    // options beside the existing public key.
    ASSERT_EQ(strict.status, 200);
    EXPECT_EQ(strict.json["data"],
              Json({{"public", true}, {"questions", Json::object()}, {"options", Json::object()}}));
}

TEST_F(TaskQuestionsTest, RefusalsCreateNothing) {
    put_file("teach", "u/quiz.html", kQuiz);
    // The length of 6 is needed because the third byte is zero; without it the string would end
    // after two bytes.
    put_file("teach", "u/binary.html", std::string("\xff\xfe\x00<p>", 6));
    std::string deep;
    // 5000 unclosed div tags nest one inside the other, more than the parser accepts.
    for (int i = 0; i < 5000; ++i) deep += "<div>";
    put_file("teach", "u/deep.html", deep);
    // This page exists, so the refusals that point at it come from the access rules and not from a
    // missing file.
    put_file("t2", "x/quiz.html", kQuiz);
    struct Case {
        const char* name;
        const char* user;
        Json body;
        int status;
        std::string message;
    };
    // A null argument leaves its field out, while an empty string sends it empty. The first two
    // cases use this to show that both count as missing.
    const auto body = [](const char* teacher, const char* task, const char* page) {
        Json b = Json::object();
        if (teacher) b["teacher"] = teacher;
        if (task) b["activity_id"] = task;
        if (page) b["html_file_path"] = page;
        return b;
    };
    // A page outside the teacher's folder gets the same 404 as a missing one, so the reply does
    // not tell whether it exists. A task folder outside is a 400 instead.
    const std::vector<Case> cases = {
        {"no teacher field", "teach", body(nullptr, "n1", "u/quiz.html"), 400, "缺少必要参数"},
        {"empty page field", "teach", body("teach", "n1", ""), 400, "缺少必要参数"},
        {"no login", nullptr, body("teach", "n1", "u/quiz.html"), 401, "未登录"},
        {"other teacher", "teach", body("t2", "n1", "x/quiz.html"), 403, "无权操作其他教师目录"},
        {"task outside", "teach", body("teach", "../t2/n1", "u/quiz.html"), 400,
         "无效的任务文件夹路径"},
        {"page missing", "teach", body("teach", "n1", "u/none.html"), 404,
         "HTML文件不存在: u/none.html"},
        {"page outside", "teach", body("teach", "n1", "../t2/x/quiz.html"), 404,
         "HTML文件不存在: ../t2/x/quiz.html"},
        {"page is a folder", "teach", body("teach", "n1", "u"), 404, "HTML文件不存在: u"},
        {"page not UTF-8", "teach", body("teach", "n1", "u/binary.html"), 500, "读取HTML失败: "},
        {"page nests too deep", "teach", body("teach", "n1", "u/deep.html"), 400, "HTML解析失败: "},
    };
    for (const auto& c : cases) {
        Browser b = c.user ? logged_in(c.user, std::string("pw-") + c.user + "-1") : browser();
        Reply r = ask(b, c.body);
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.response.body;
        EXPECT_EQ(r.json["success"], false) << c.name;
        // Only the start is compared, because the read and parse messages go on with a detail that
        // is not fixed here.
        EXPECT_TRUE(r.json["message"].get<std::string>().starts_with(c.message))
            << c.name << ": " << r.json["message"];
        // All cases aim at a task folder named n1, in the folder of teach or, through ../t2, in
        // that of t2, so these two checks cover the table.
        EXPECT_FALSE(stdfs::exists(teacher_dir("teach") / "n1")) << c.name;
        EXPECT_FALSE(stdfs::exists(teacher_dir("t2") / "n1")) << c.name;
    }
    // An administrator may work in another teacher's folder.
    Browser boss = logged_in("boss", "pw-boss-1");
    EXPECT_EQ(ask(boss, body("t2", "x", "x/quiz.html")).status, 200);
}

}  // namespace
}  // namespace tv::ai_services
