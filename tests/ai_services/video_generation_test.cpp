// POST /api/ai/generate-video in-process: the OpenAI-compatible call and the asynchronous
// task interface (created, running, succeeded, failed, never finishing), the provider's
// status on the progress route, and the download from another host without the key.
#include <gtest/gtest.h>

#include <atomic>

#include "ai_services/media_fixture.hpp"
#include "ai_services/video_generation.hpp"

namespace tv::ai_services {
namespace {
namespace stdfs = std::filesystem;
using tv::testing::Browser;
using tv::testing::FakeConnection;
using tv::testing::FakeRequest;
using tv::testing::Reply;

// Generates clips through the route against two fake servers, one for the provider's API and one
// for the files. The base URL decides between a single compatible call and a task that is created,
// polled and then downloaded. The tests check the requests sent, the file stored, the log and the
// progress record, and also that the key stays away from the file host. In the constant, the
// literal is split because "\x18f" would read as one hex escape, and its length is given because
// it starts with zero bytes.
const std::string kMp4 = std::string(
                             "\0\0\0\x18"
                             "ftypmp42",
                             12) +
                         std::string(500, 'v');

// The helpers build the provider's replies and share the counter polls_, which picks the next task
// state.
class VideoTest : public tv::testing::MediaFixture {
  protected:
    // A task-interface base URL on the fake that already holds the API prefix.
    std::string task_base() {
        // The lowercase word dashscope in this address selects the task interface; the test with
        // the capitalised name shows the other outcome.
        return provider_.origin() + "/api/v1/services/aigc/video-generation/dashscope";
    }
    // The fake runs a task: creation answers the id, then each status request answers the
    // next of `states` (the last one repeats).
    void run_task(std::vector<Json> states) {
        // The states are captured by value because the handler runs long after this call returns.
        // The list must hold at least one entry, or size() - 1 would wrap around.
        provider_.set_handler([this, states](const FakeRequest& r, FakeConnection& c) {
            if (r.method == "POST") {
                c.respond_json(200,
                               {{"output", {{"task_id", "task-7"}, {"task_status", "PENDING"}}},
                                {"request_id", "r1"}});
                return;
            }
            // The index is taken before the increment and then capped: with four states, polls 0
            // to 3 give each in turn and a fifth repeats state 3. Nothing here resets polls_, so a
            // test that runs several tasks has to do it.
            const std::size_t n = polls_++;
            c.respond_json(200, states[std::min(n, states.size() - 1)]);
        });
    }
    static Json state(const std::string& s) { return {{"output", {{"task_status", s}}}}; }
    // Each call also puts the clip on the file host, so the address it returns can be fetched. The
    // query string is part of the address and must survive the download.
    Json succeeded() {
        return {{"output",
                 {{"task_status", "SUCCEEDED"},
                  {"video_url", host_file("/videos/out.mp4?Expires=1&Signature=x", kMp4)}}}};
    }
    Reply generate(Browser& b, const Json& body) {
        return b.post_json("/api/ai/generate-video", body);
    }
    // Atomic because the fake's handler counts while the test's own thread waits and later reads.
    std::atomic<std::size_t> polls_{0};
};

TEST_F(VideoTest, OpenAiCompatibleCallStoresTheClipUnderTheFolderName) {
    use_media();
    provider_.set_handler([this](const FakeRequest&, FakeConnection& c) {
        c.respond_json(200, {{"data", Json::array({{{"url", host_file("/v/1.mp4", kMp4)}}})}});
    });
    Browser b = logged_in("teach", "pw-teach-1");
    // The spaces around the folder name are trimmed. With no fileName the clip takes the last part
    // of the folder, so "第一课/视频" gives 视频.mp4.
    Reply r = generate(b, {{"prompt", "春天的花园"}, {"activityName", " 第一课/视频 "}});
    ASSERT_EQ(r.status, 200) << r.response.body;
    EXPECT_EQ(r.json, Json({{"success", true},
                            {"folder", "第一课/视频"},
                            {"fileUrl", "/我的课件/teach/第一课/视频/视频.mp4"},
                            {"message", "视频生成成功"}}));
    EXPECT_EQ(read(teacher_dir("teach") / "第一课/视频/视频.mp4"), kMp4);
    const auto calls = provider_.requests();
    // The compatible form answers with the address at once, so a single request is enough and
    // nothing is polled.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].path, "/v1/videos/generations");
    EXPECT_EQ(calls[0].headers.at("authorization"), "Bearer sk-video-key-9876");
    EXPECT_EQ(
        calls[0].json,
        Json({{"model", "wan-video"}, {"prompt", "春天的花园"}, {"n", 1}, {"size", "1280x720"}}));
    expect_no_key_at_file_host();
    // The size in the log is that of the whole test clip: 12 header bytes plus 500 filler bytes
    // make 512. Ports and paths vary, so those lines are matched only up to them.
    const std::string log = printed();
    for (const char* line : {"[VIDEO] 开始生成视频: prompt='春天的花园...', model=wan-video",
                             "[VIDEO] base_url=http://",
                             "[VIDEO] OpenAI 兼容接口: http://127.0.0.1:", "[VIDEO] 响应: HTTP 200",
                             "[VIDEO] 获取到视频 URL，开始下载...",
                             "[VIDEO] 视频下载成功: 512 字节", "[VIDEO] 视频已保存: "})
        EXPECT_NE(log.find(line), std::string::npos) << line;
}

TEST_F(VideoTest, CapitalisedProviderNameTakesTheCompatibleCall) {
    // The trailing slash must not be doubled when videos/generations is appended.
    use_media(provider_.origin() + "/DASHSCOPE/v1/");
    provider_.set_handler([this](const FakeRequest&, FakeConnection& c) {
        c.respond_json(200, {{"data", Json::array({{{"url", host_file("/v/2.mp4", kMp4)}}})}});
    });
    Browser b = logged_in("teach", "pw-teach-1");
    Reply r = generate(b, {{"prompt", "p"}, {"activityName", "u"}, {"fileName", "clip"}});
    ASSERT_EQ(r.status, 200) << r.response.body;
    EXPECT_EQ(provider_.requests().at(0).path, "/DASHSCOPE/v1/videos/generations");
}

TEST_F(VideoTest, TaskIsCreatedPolledAndDownloaded) {
    use_media(task_base());
    // Two equal states in a row show that polling goes on while nothing changes.
    run_task({state("PENDING"), state("RUNNING"), state("RUNNING"), succeeded()});
    Browser b = logged_in("teach", "pw-teach-1");
    Reply r = generate(b, {{"prompt", "海浪"}, {"activityName", "u"}, {"fileName", "sea"}});
    ASSERT_EQ(r.status, 200) << r.response.body;
    EXPECT_EQ(r.json["fileUrl"], "/我的课件/teach/u/sea.mp4");
    EXPECT_EQ(read(teacher_dir("teach") / "u/sea.mp4"), kMp4);

    const auto calls = provider_.requests();
    // One creation request plus one status request for each of the four states.
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[0].method, "POST");
    EXPECT_EQ(calls[0].path, "/api/v1/services/aigc/video-generation/dashscope/generation");
    EXPECT_EQ(calls[0].headers.at("x-dashscope-async"), "enable");
    EXPECT_EQ(calls[0].headers.at("authorization"), "Bearer sk-video-key-9876");
    // The task interface writes the size with an asterisk, 1280*720, where the compatible call
    // uses an x, and it adds a duration.
    EXPECT_EQ(calls[0].json, Json({{"model", "wan-video"},
                                   {"input", {{"prompt", "海浪"}}},
                                   {"parameters", {{"size", "1280*720"}, {"duration", 5}}}}));
    for (std::size_t i = 1; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].method, "GET");
        // The status address comes from the host alone: the prefix is not doubled.
        EXPECT_EQ(calls[i].path, "/api/v1/tasks/task-7");
        EXPECT_EQ(calls[i].headers.at("authorization"), "Bearer sk-video-key-9876");
    }
    ASSERT_EQ(files_.requests().size(), 1u);
    // The signed query has to reach the file host unchanged.
    EXPECT_EQ(files_.requests()[0].path, "/videos/out.mp4?Expires=1&Signature=x");
    expect_no_key_at_file_host();
    const std::string log = printed();
    for (const char* line :
         {"[VIDEO] DashScope 创建任务: http://127.0.0.1:", "[VIDEO] 任务创建响应: HTTP 200",
          "[VIDEO] 任务已创建: task_id=task-7", "[VIDEO] 任务状态: PENDING (已等待 ",
          "[VIDEO] 任务状态: SUCCEEDED", "[VIDEO] 视频生成完成，开始下载: http://127.0.0.2:"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
    // The key goes out in the request headers, but must not appear in anything printed.
    EXPECT_EQ(log.find("sk-video-key-9876"), std::string::npos);
}

TEST_F(VideoTest, ProgressShowsTheProvidersStatusWhilePolling) {
    use_media(task_base());
    // Holds the task in RUNNING until the test has seen that state, so the check does not depend
    // on timing luck.
    std::atomic<bool> release{false};
    provider_.set_handler([&](const FakeRequest& r, FakeConnection& c) {
        if (r.method == "POST") {
            c.respond_json(200, {{"output", {{"task_id", "t-9"}}}});
            return;
        }
        c.respond_json(200, release ? succeeded() : state("RUNNING"));
    });
    Browser teacher = logged_in("teach", "pw-teach-1");
    Reply generated;
    // The generate request blocks until the clip is stored, so it needs its own thread while this
    // one reads the progress. Its reply may be read only after the join.
    std::thread worker([&] {
        Browser mine = teacher;
        generated =
            mine.post_json("/api/ai/generate-video",
                           {{"prompt", "p"}, {"activityName", "u"}, {"requestId", "vid-1"}});
    });
    Reply seen;
    // Sleeps 5 ms between tries, so it gives up after about five seconds at the earliest and lets
    // the checks below report the last reply.
    for (int i = 0; i < 1000; ++i) {
        seen = teacher.get("/api/ai/progress/vid-1");
        if (seen.status == 200 && seen.json.value("providerStatus", "") == "RUNNING") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The task is released and the thread joined before any check on the results. An ASSERT that
    // left the test with the thread still joinable would end the whole program.
    release = true;
    worker.join();
    EXPECT_EQ(seen.json["status"], "running") << seen.response.body;
    EXPECT_EQ(seen.json["providerStatus"], "RUNNING");
    EXPECT_EQ(seen.json["stage"], "polling");
    EXPECT_EQ(seen.json["taskId"], "t-9");
    ASSERT_EQ(generated.status, 200) << generated.response.body;
    // The same record now carries the final address. With no fileName, folder u gives u/u.mp4.
    Reply end = teacher.get("/api/ai/progress/vid-1");
    EXPECT_EQ(end.json["status"], "done");
    EXPECT_EQ(end.json["fileUrl"], "/我的课件/teach/u/u.mp4");
    // A progress record belongs to the teacher who started it; for another one it looks as if it
    // did not exist.
    EXPECT_EQ(logged_in("t2", "pw-t2-1").get("/api/ai/progress/vid-1").status, 404);
}

// The user gets the same message for each ending, so only the log line tells the cases apart.
TEST_F(VideoTest, TaskEndingsThatGiveNoVideo) {
    struct Case {
        const char* name;
        std::vector<Json> states;
        std::string line;
    };
    // A single RUNNING state repeats without end, so that case stops at the 2 second limit. The
    // file: address arrives with a succeeded task and is still rejected, as only http and https
    // are downloaded.
    const std::vector<Case> cases = {
        {"failed",
         {state("RUNNING"), {{"output", {{"task_status", "FAILED"}, {"message", "内容违规"}}}}},
         "[VIDEO] 任务失败: 内容违规"},
        {"failed without a reason", {state("FAILED")}, "[VIDEO] 任务失败: 未知错误"},
        {"succeeded without video", {state("SUCCEEDED")}, "[VIDEO] 任务成功但无 video_url"},
        {"never finishes", {state("RUNNING")}, "[VIDEO] 任务超时（等待 2s）"},
        {"video address not on the web",
         {{{"output", {{"task_status", "SUCCEEDED"}, {"video_url", "file:///etc/passwd"}}}}},
         "[VIDEO] 下载视频异常: 结果地址不是 http/https 地址"},
    };
    Browser b = logged_in("teach", "pw-teach-1");
    for (const auto& c : cases) {
        use_media(task_base());
        // Starts each case at its first state; the count left by the case before would skip ahead
        // in the list.
        polls_ = 0;
        run_task(c.states);
        const auto start = std::chrono::steady_clock::now();
        Reply r = generate(b, {{"prompt", "p"}, {"activityName", "u"}});
        EXPECT_EQ(r.status, 500) << c.name;
        EXPECT_EQ(r.json["message"], "视频生成失败，请检查 API 配置或稍后重试") << c.name;
        // Five seconds leave room for the 2 second wait and still catch a poll that does not stop.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.name;
        EXPECT_NE(printed().find(c.line), std::string::npos) << c.name;
        // No empty or partial clip may stay in the folder after a failure.
        EXPECT_EQ(names_in(teacher_dir("teach") / "u"), std::vector<std::string>{}) << c.name;
    }
}

// Neither an error status nor an unreadable body ends the task. Poll 0 gets HTTP 500, poll 1
// broken JSON and poll 2 the clip, which makes three polls in all.
TEST_F(VideoTest, AFailedStatusRequestCountsAsOnePoll) {
    use_media(task_base());
    provider_.set_handler([this](const FakeRequest& r, FakeConnection& c) {
        if (r.method == "POST") return c.respond_json(200, {{"output", {{"task_id", "t"}}}});
        const std::size_t n = polls_++;
        if (n == 0) return c.respond(500, "text/plain", "oops");
        if (n == 1) return c.respond(200, "application/json", "{not json");
        c.respond_json(200, succeeded());
    });
    Browser b = logged_in("teach", "pw-teach-1");
    Reply r = generate(b, {{"prompt", "p"}, {"activityName", "u"}});
    ASSERT_EQ(r.status, 200) << r.response.body;
    EXPECT_EQ(polls_, 3u);
    const std::string log = printed();
    EXPECT_NE(log.find("[VIDEO] 轮询失败: HTTP 500"), std::string::npos);
    EXPECT_NE(log.find("[VIDEO] 轮询异常: "), std::string::npos);
}

// Creation can fail through its status or through a reply with no usable id. An empty task_id is
// treated like a missing one, since no status address can be built from it.
TEST_F(VideoTest, CreationFailures) {
    struct Case {
        const char* name;
        int status;
        std::string body;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"refused", 400, R"({"code":"InvalidParameter"})", "[VIDEO] 任务创建失败: {\"code\""},
        {"no id", 200, R"({"output":{}})", "[VIDEO] 未获取到 task_id: "},
        {"empty id", 200, R"({"output":{"task_id":""}})", "[VIDEO] 未获取到 task_id: "},
    };
    Browser b = logged_in("teach", "pw-teach-1");
    for (const auto& c : cases) {
        use_media(task_base());
        provider_.set_handler([&c](const FakeRequest&, FakeConnection& conn) {
            conn.respond(c.status, "application/json", c.body);
        });
        Reply r = generate(b, {{"prompt", "p"}, {"activityName", "u"}});
        EXPECT_EQ(r.status, 500) << c.name;
        EXPECT_NE(printed().find(c.line), std::string::npos) << c.name;
    }
}

// The checks run in a fixed order: the prompt and folder are tested before the login, which is why
// the first two cases get their message without a user. Those two answer with status 200, so the
// client has to read the message.
TEST_F(VideoTest, OrderOfChecksAndOtherTeachers) {
    use_media();
    provider_.set_handler([this](const FakeRequest&, FakeConnection& c) {
        c.respond_json(200, {{"data", Json::array({{{"url", host_file("/v.mp4", kMp4)}}})}});
    });
    struct Case {
        const char* name;
        const char* user;
        Json body;
        int status;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"empty prompt", nullptr, {{"activityName", "u"}}, 200, "提示词不能为空"},
        {"blank folder",
         nullptr,
         {{"prompt", "p"}, {"activityName", " "}},
         200,
         "保存文件夹不能为空"},
        {"no login", nullptr, {{"prompt", "p"}, {"activityName", "u"}}, 401, "未登录"},
        {"other teacher",
         "teach",
         {{"prompt", "p"}, {"activityName", "u"}, {"teacher", "t2"}},
         403,
         "无权操作其他教师目录"},
        {"outside", "teach", {{"prompt", "p"}, {"activityName", "../t2"}}, 400, "无效的文件夹路径"},
        {"admin for another",
         "boss",
         {{"prompt", "p"}, {"activityName", "u"}, {"teacher", "t2"}},
         200,
         "视频生成成功"},
    };
    for (const auto& c : cases) {
        Browser b = c.user ? logged_in(c.user, std::string("pw-") + c.user + "-1") : browser();
        Reply r = generate(b, c.body);
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.response.body;
        EXPECT_EQ(r.json["message"], c.message) << c.name;
    }
    // The administrator's clip lands in the folder of the teacher named in the request, not in the
    // administrator's own.
    EXPECT_EQ(read(teacher_dir("t2") / "u/u.mp4"), kMp4);
    // The key is removed only after the table, whose last case needs a working provider. Unlike
    // the other failures, this one names the missing setting.
    services_->ai->config().update([](Json& c) {
        c["video_model"]["api_key"] = "";
        return true;
    });
    Browser b = logged_in("teach", "pw-teach-1");
    Reply r = generate(b, {{"prompt", "p"}, {"activityName", "u"}});
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.json["message"], "视频模型 api_key 未配置，请在 ai_services 的 video_model 中设置");
}

// The creation address gets /generation once: a trailing slash is absorbed and an existing last
// part is not repeated. A base ending in video-generation still gets it, because only a whole path
// segment counts.
TEST(TaskAddresses, CreationAndStatusUrls) {
    EXPECT_EQ(dashscope_creation_url("https://h/api/v1/services/aigc/video-generation"),
              "https://h/api/v1/services/aigc/video-generation/generation");
    EXPECT_EQ(dashscope_creation_url("https://h/x/"), "https://h/x/generation");
    EXPECT_EQ(dashscope_creation_url("https://h/x/generation"), "https://h/x/generation");
    // The status address keeps scheme, host and port and drops the rest, so neither the path
    // prefix nor a query such as ?x=1 carries over.
    EXPECT_EQ(dashscope_status_url("https://h:8443/api/v1/services/aigc/video-generation", "id1"),
              "https://h:8443/api/v1/tasks/id1");
    EXPECT_EQ(dashscope_status_url("http://h/compatible-mode/v1?x=1", "a"),
              "http://h/api/v1/tasks/a");
}

}  // namespace
}  // namespace tv::ai_services
