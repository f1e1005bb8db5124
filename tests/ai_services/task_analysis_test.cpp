// "AI 分析" in-process: an activity's answers go to the text model as the /alldata text, the
// report streams into the progress route, and it can be kept as a page of the activity.
#include <gtest/gtest.h>

#include <thread>

#include "ai_services/ai_fixture.hpp"

namespace tv::ai_services {
namespace {
namespace stdfs = std::filesystem;
using tv::testing::Browser;
using tv::testing::Reply;

// Submits student answers through the public route, asks for an analysis as a logged-in teacher,
// and checks both what the fake provider received and what came back. The returned report is then
// sent to the save route and read from disk. A second test walks through the refusals and shows
// that none of them reaches the provider. Answers have to be submitted before an analysis, since
// an activity without data is refused.
class TaskAnalysisTest : public tv::testing::AiFixture {
  protected:
    // Posts without logging in, as a student would. The ASSERT leaves only this helper, so a
    // failed submission is recorded but the calling test goes on.
    void submit(const std::string& student, const std::string& answer) {
        Reply r = browser().post_json("/api/submit", {{"teacher", "teach"},
                                                      {"activity_id", "古诗测验"},
                                                      {"student_id", student},
                                                      {"q1", answer}});
        ASSERT_EQ(r.status, 201) << r.response.body;
    }
};

TEST_F(TaskAnalysisTest, AnswersGoToTheModelAndTheReportCanBeKept) {
    use_provider();
    const std::string report = tv::testing::sample_page("分析报告");
    // The fake's answer has to be in place before the request, which waits for the whole report.
    answer_with(report);
    submit("s01", "李白");
    submit("s02", "杜甫");
    Browser b = logged_in("teach", "pw-teach-1");
    Reply r =
        b.post_json("/api/ai/analyze-task", {{"activity_id", "古诗测验"}, {"requestId", "an-1"}});
    ASSERT_EQ(r.status, 200) << r.response.body;
    EXPECT_EQ(r.json["success"], true);
    EXPECT_EQ(r.json["html"], report);
    const std::string sent = user_message();
    // A position of 0 means that the message starts with the default template; the request carries
    // no prompt of its own. The data and the closing instruction are only checked for presence.
    EXPECT_EQ(sent.find(get_default_prompt_template()), 0u);
    EXPECT_NE(sent.find("以上是已提交的全部数据："), std::string::npos);
    EXPECT_NE(sent.find("\"q1\": \"李白\""), std::string::npos);
    EXPECT_NE(sent.find("\"q1\": \"杜甫\""), std::string::npos);
    EXPECT_NE(sent.find("请按用户要求进行分析，生成一个分析报告网页。"), std::string::npos);
    EXPECT_EQ(provider_.requests()[0].headers.at("authorization"), "Bearer sk-route-key-5678");
    // The progress record can still be read after the request has ended, under the requestId the
    // client chose.
    Reply progress = b.get("/api/ai/progress/an-1");
    EXPECT_EQ(progress.json["status"], "done");
    EXPECT_GT(progress.json["chars"].get<int>(), 100);

    Reply saved = b.post_json("/api/ai/save-analysis",
                              {{"activity_id", "古诗测验"}, {"html", r.json["html"]}});
    ASSERT_EQ(saved.status, 200) << saved.response.body;
    const std::string name = saved.json["filename"];
    EXPECT_TRUE(name.starts_with("AI分析报告_") && name.ends_with(".html")) << name;
    EXPECT_EQ(saved.json["fileUrl"], "/我的课件/teach/古诗测验/" + name);
    // The name holds Chinese characters, so it is converted from UTF-8 before it becomes a path.
    EXPECT_EQ(read(teacher_dir("teach") / "古诗测验" / fs::from_utf8(name)), report);
    // A second report in the same second takes a new name.
    Reply again =
        b.post_json("/api/ai/save-analysis", {{"activity_id", "古诗测验"}, {"html", "<p>2</p>"}});
    ASSERT_EQ(again.status, 200);
    EXPECT_NE(again.json["filename"], name);
}

// The answer submitted first gives the activity data, so the refusals for it cannot come from an
// empty activity.
TEST_F(TaskAnalysisTest, Refusals) {
    use_provider();
    submit("s01", "李白");
    struct Case {
        const char* name;
        const char* user;
        const char* path;
        Json body;
        int status;
        std::string message;
    };
    // A null user stands for a visitor who has not logged in. The teacher field, where present,
    // names the owner of the folder, and naming someone else gives 403 on both routes.
    const std::vector<Case> cases = {
        {"no login", nullptr, "/api/ai/analyze-task", {{"activity_id", "古诗测验"}}, 401, "未登录"},
        {"no activity", "teach", "/api/ai/analyze-task", Json::object(), 400, "缺少必要参数"},
        {"other teacher",
         "t2",
         "/api/ai/analyze-task",
         {{"activity_id", "古诗测验"}, {"teacher", "teach"}},
         403,
         "无权操作其他教师目录"},
        {"no answers yet",
         "teach",
         "/api/ai/analyze-task",
         {{"activity_id", "空活动"}},
         400,
         "该活动还没有提交的数据"},
        {"save outside",
         "teach",
         "/api/ai/save-analysis",
         {{"activity_id", "../t2"}, {"html", "x"}},
         400,
         "无效的文件夹路径"},
        {"save empty",
         "teach",
         "/api/ai/save-analysis",
         {{"activity_id", "古诗测验"}, {"html", ""}},
         400,
         "缺少必要参数"},
        {"save for another",
         "t2",
         "/api/ai/save-analysis",
         {{"activity_id", "古诗测验"}, {"teacher", "teach"}, {"html", "x"}},
         403,
         "无权操作其他教师目录"},
    };
    for (const auto& c : cases) {
        // Fixture accounts follow one password pattern: user t2 logs in with pw-t2-1.
        Browser b = c.user ? logged_in(c.user, std::string("pw-") + c.user + "-1") : browser();
        Reply r = b.post_json(c.path, c.body);
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.response.body;
        EXPECT_EQ(r.json["message"], c.message) << c.name;
    }
    EXPECT_TRUE(provider_.requests().empty());
    // The refused saves must not leave a folder behind in the directory of t2.
    EXPECT_FALSE(stdfs::exists(teacher_dir("t2") / "古诗测验"));

    // The key is emptied while the services run, and the very next request has to notice it. The
    // message then lists the key sources that were tried.
    services_->ai->config().update([](Json& c) {
        c["text_model"]["api_key"] = "";
        return true;
    });
    Browser b = logged_in("teach", "pw-teach-1");
    Reply r = b.post_json("/api/ai/analyze-task", {{"activity_id", "古诗测验"}});
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.json["message"],
              "所有密钥源均已耗尽（text_model.api_key、temp_key、master_key 均未配置）");
    // An administrator may analyse another teacher's activity.
    use_provider();
    answer_with(tv::testing::sample_page("报告"));
    Browser boss = logged_in("boss", "pw-boss-1");
    EXPECT_EQ(
        boss.post_json("/api/ai/analyze-task", {{"activity_id", "古诗测验"}, {"teacher", "teach"}})
            .status,
        200);
}

}  // namespace
}  // namespace tv::ai_services
