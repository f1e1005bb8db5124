// GET /api/ai/progress/<request_id> while a page streams in: the teacher sees the text grow,
// others see nothing, and the final answer and file are those of a plain call.
#include <gtest/gtest.h>

#include <thread>

#include "ai_services/ai_fixture.hpp"
#include "common/text.hpp"

namespace tv::ai_services {
namespace {
using tv::testing::Browser;
using tv::testing::FakeConnection;
using tv::testing::FakeRequest;
using tv::testing::Reply;

class ProgressTest : public tv::testing::AiFixture {
  protected:
    // Polls until the entry satisfies done(); the stream is held by the gate meanwhile, so
    // this waits on the server's state, not on time.
    Reply poll_until(Browser& b, const std::string& id,
                     const std::function<bool(const Reply&)>& done) {
        Reply r;
        for (int i = 0; i < 3000; ++i) {
            r = b.get("/api/ai/progress/" + id);
            if (done(r)) return r;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ADD_FAILURE() << "progress never reached the expected state: " << r.response.body;
        return r;
    }
};

TEST_F(ProgressTest, PreviewGrowsWhileTheModelWrites) {
    use_provider();
    const std::string page = tv::testing::sample_page("进度");
    std::string head = "<!DOCTYPE html>\n<html><body>";
    for (int i = 0; i < 300; ++i) head += "<p>第" + std::to_string(i) + "段文字。</p>\n";
    const std::string tail = page.substr(page.find("<head>"));
    provider_.set_handler([&](const FakeRequest&, FakeConnection& c) {
        c.start_stream();
        // Pieces of whole lines, as a model sends whole tokens.
        for (std::size_t i = 0; i < head.size();) {
            const std::size_t end = head.find('\n', i) + 1;
            c.event(tv::testing::stream_chunk(head.substr(i, end - i)));
            i = end;
        }
        if (!provider_.gate().wait()) return;  // the teacher looks at the preview now
        c.event(tv::testing::stream_chunk(tail, "stop"));
        c.event(std::string_view("[DONE]"));
        c.end_stream();
    });
    Browser teacher = logged_in("teach", "pw-teach-1");
    Reply generated;
    std::thread worker([&] {
        Browser mine = teacher;
        generated = mine.post_json("/api/ai/generate-page", {{"prompt", "p"},
                                                             {"targetFolder", "u"},
                                                             {"fileName", "live"},
                                                             {"requestId", "req-42"}});
    });
    const std::size_t head_chars = tv::text::length(head);
    Reply running = poll_until(teacher, "req-42", [&](const Reply& r) {
        return r.status == 200 && r.json.value("chars", 0u) == head_chars;
    });
    EXPECT_EQ(running.json["success"], true);
    EXPECT_EQ(running.json["status"], "running");
    const std::string preview = running.json["preview"];
    EXPECT_EQ(tv::text::length(preview), 2000u);
    EXPECT_TRUE(head.ends_with(preview));
    EXPECT_GE(running.json["elapsed"].get<double>(), 0.0);

    // Nobody else reads it: another teacher, the same id unknown to them, or no login.
    Browser other = logged_in("t2", "pw-t2-1");
    EXPECT_EQ(other.get("/api/ai/progress/req-42").status, 404);
    EXPECT_EQ(browser().get("/api/ai/progress/req-42").status, 401);
    EXPECT_EQ(teacher.get("/api/ai/progress/other-id").status, 404);

    provider_.gate().open();
    worker.join();
    ASSERT_EQ(generated.status, 200) << generated.response.body;
    EXPECT_EQ(generated.json, Json({{"success", true},
                                    {"message", "网页生成成功"},
                                    {"fileUrl", "/我的课件/teach/u/live_flash.html"}}));
    EXPECT_EQ(read(teacher_dir("teach") / "u/live_flash.html"), head + tail);

    Reply done = teacher.get("/api/ai/progress/req-42");
    EXPECT_EQ(done.json["status"], "done");
    EXPECT_EQ(done.json["chars"], tv::text::length(head + tail));
    EXPECT_EQ(done.json["fileUrl"], "/我的课件/teach/u/live_flash.html");
    EXPECT_EQ(done.json["filename"], "live_flash.html");
}

TEST_F(ProgressTest, FailedGenerationReportsFailure) {
    use_provider();
    provider_.set_handler(
        [](const FakeRequest&, FakeConnection& c) { c.respond(500, "text/plain", "down"); });
    Browser b = logged_in("teach", "pw-teach-1");
    Reply r = b.post_json("/api/ai/generate-page-from-folder",
                          {{"prompt", "p"}, {"targetFolder", "u"}, {"requestId", "f-1"}});
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.json["message"], "AI生成失败");
    Reply p = b.get("/api/ai/progress/f-1");
    EXPECT_EQ(p.json["status"], "failed");
    EXPECT_EQ(p.json["message"], "AI生成失败");
    EXPECT_EQ(p.json["chars"], 0);
}

TEST(ProgressRegistryTest, FinishedEntriesExpireAndRunsDoNotCross) {
    ProgressRegistry registry(std::chrono::seconds(0), 3);
    const auto first = registry.start("t", "a");
    const auto second = registry.start("t", "a");  // the same id sent again
    registry.update("t", "a", first, "old", 3);
    registry.finish("t", "a", first, true, Json::object());
    EXPECT_EQ((*registry.report("t", "a"))["status"], "running");
    registry.update("t", "a", second, "new text", 8);
    EXPECT_EQ((*registry.report("t", "a"))["preview"], "new text");
    registry.finish("t", "a", second, false, Json{{"message", "AI生成失败"}});
    // Finished entries go once kept long enough; running ones stay however many there are.
    for (const char* id : {"b", "c", "d", "e"}) registry.start("t", id);
    EXPECT_FALSE(registry.report("t", "a"));
    for (const char* id : {"b", "c", "d", "e"}) EXPECT_TRUE(registry.report("t", id)) << id;
    EXPECT_EQ(tail_chars("一二三四", 2), "三四");
    EXPECT_EQ(tail_chars("ab", 5), "ab");
}

}  // namespace
}  // namespace tv::ai_services
