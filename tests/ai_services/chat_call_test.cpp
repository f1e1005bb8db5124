// The chat call against a fake provider speaking the real protocol: what is sent, streamed
// and plain answers, the fall-back when streaming is refused, and every way an answer can
// fail (error status, broken JSON, no choices, too large, cut off, never answered).
#include <gtest/gtest.h>

#include <thread>

#include "ai_services/chat_call.hpp"
#include "ai_services/fake_provider.hpp"
#include "common/log.hpp"

namespace tv::ai_services {
namespace {
using tv::testing::FakeConnection;
using tv::testing::FakeProvider;
using tv::testing::FakeRequest;

// Draining empties the log, so a second call returns only what was logged since the first. A test
// that looks for several lines must keep the result in a variable.
std::string printed() {
    std::string all;
    for (const auto& piece : log::drain()) all += piece;
    return all;
}

class ChatCallTest : public ::testing::Test {
  protected:
    // Lines left by an earlier test would otherwise satisfy a search made here.
    void SetUp() override { log::drain(); }
    // Prompt, model and key are fixed, so the expected request can be written out in the tests;
    // only settings and progress vary. A failed call gives nullopt, not an exception.
    std::optional<std::string> call(const ChatSettings& s = {}, const OnProgress& progress = {}) {
        return call_ai_model_for_html("写一个页面", "qwen-test", provider_.base_url(),
                                      "sk-secret-key-7788", s, progress);
    }
    FakeProvider provider_;
};

TEST_F(ChatCallTest, StreamedAnswerWithProgress) {
    const std::string page = tv::testing::sample_page("单选题");
    const std::string answer = "好的：\n```html\n" + page + "\n```\n以上。";
    provider_.set_handler(
        [&](const FakeRequest&, FakeConnection& c) { tv::testing::stream_answer(c, answer, 16); });
    std::vector<std::size_t> counts;
    std::string last;
    // Progress receives the whole text so far, not just the new piece, which is why the last call
    // alone can equal the full answer.
    const auto html = call({}, [&](std::string_view content, std::size_t chars) {
        counts.push_back(chars);
        // Copied into a string because the view need not stay valid after the callback returns.
        last = content;
    });
    ASSERT_TRUE(html);
    EXPECT_EQ(*html, page);
    // Progress shows the raw answer with its words and code fence; only the return value is cut
    // down to the page.
    EXPECT_EQ(last, answer);
    ASSERT_GT(counts.size(), 10u);
    // Equal neighbours are allowed: the count may stand still between two calls but must not go
    // back.
    EXPECT_TRUE(std::is_sorted(counts.begin(), counts.end()));

    const auto requests = provider_.requests();
    ASSERT_EQ(requests.size(), 1u);
    const FakeRequest& r = requests[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/v1/chat/completions");
    EXPECT_EQ(r.headers.at("authorization"), "Bearer sk-secret-key-7788");
    EXPECT_EQ(r.headers.at("content-type"), "application/json");
    EXPECT_EQ(r.json["model"], "qwen-test");
    // Token limit and temperature are what default ChatSettings give, since call() was passed
    // none.
    EXPECT_EQ(r.json["max_tokens"], 65536);
    EXPECT_DOUBLE_EQ(r.json["temperature"].get<double>(), 0.7);
    EXPECT_EQ(r.json["stream"], true);
    ASSERT_EQ(r.json["messages"].size(), 2u);
    EXPECT_EQ(r.json["messages"][0]["role"], "system");
    // rfind with position 0 is a "starts with" check; the rest of the system prompt may change
    // without breaking this.
    EXPECT_EQ(r.json["messages"][0]["content"].get<std::string>().rfind(
                  "你是一个专业的网页生成助手。", 0),
              0u);
    EXPECT_EQ(r.json["messages"][1], Json({{"role", "user"}, {"content", "写一个页面"}}));

    const std::string log = printed();
    for (const char* line : {"--- 进入 call_ai_model_for_html ---",
                             "[SEND] 发送请求至: http://127.0.0.1:", "[BODY] 请求体摘要: {",
                             "[RESP] AI API响应状态码: 200", "[OK] AI API调用成功",
                             "[MSG] AI 原始响应长度: ", "[OK] 提取后 HTML 长度: "})
        EXPECT_NE(log.find(line), std::string::npos) << line;
    // The request is logged, but the key must not be. Searching for its beginning also catches a
    // key that is only cut short at the end.
    EXPECT_EQ(log.find("sk-secret-key"), std::string::npos);
}

TEST_F(ChatCallTest, PlainJsonAnswerToAStreamRequest) {
    // The request asks for a stream, yet a provider may send one JSON document. It is read as it
    // is, without a second request.
    provider_.set_handler([](const FakeRequest&, FakeConnection& c) {
        c.respond_json(200, tv::testing::chat_completion("<html><p>x</p></html>"));
    });
    EXPECT_EQ(call(), "<html><p>x</p></html>");
    EXPECT_EQ(provider_.requests().size(), 1u);
    EXPECT_NE(printed().find("[STATS] token 使用: {\"prompt_tokens\":1200"), std::string::npos);
}

TEST_F(ChatCallTest, RefusedStreamingFallsBackOnce) {
    // The second request leaves "stream" out altogether, so the default false leads to the normal
    // answer.
    provider_.set_handler([](const FakeRequest& r, FakeConnection& c) {
        if (r.json.value("stream", false))
            c.respond_json(400, {{"error", {{"message", "stream is not supported"}}}});
        else
            c.respond_json(200, tv::testing::chat_completion("<!DOCTYPE html><html></html>"));
    });
    EXPECT_EQ(call(), "<!DOCTYPE html><html></html>");
    const auto requests = provider_.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_FALSE(requests[1].json.contains("stream"));
    // The fall-back repeats the same conversation; only the way of delivery changes.
    EXPECT_EQ(requests[1].json["messages"], requests[0].json["messages"]);

    // Refused both ways: one fall-back only, then the failure with the provider's words.
    provider_.set_handler([](const FakeRequest&, FakeConnection& c) {
        c.respond_json(400, {{"error", {{"message", "bad model"}}}});
    });
    // Removes the lines of the successful call, so the searches below see only the failing one.
    log::drain();
    EXPECT_EQ(call(), std::nullopt);
    // The provider keeps counting across handlers: two requests from the first part and two from
    // this one. A third attempt would make it five.
    EXPECT_EQ(provider_.requests().size(), 4u);
    const std::string log = printed();
    EXPECT_NE(log.find("[ERR] AI API请求失败，状态码 400"), std::string::npos);
    EXPECT_NE(log.find("响应内容: {\"error\":{\"message\":\"bad model\"}}"), std::string::npos);
}

// Each row pairs a provider behaviour with the log text it must cause and the number of requests.
// That number is 1 throughout: unlike the 400 above, a 500, a 401 or a bad body does not start the
// fall-back.
TEST_F(ChatCallTest, FailedAnswers) {
    struct Case {
        const char* name;
        FakeProvider::Handler handler;
        const char* log;
        std::size_t requests;
    };
    // Two handlers hold a reference to this page, so it must outlive the table.
    const std::string page = tv::testing::sample_page();
    const std::vector<Case> cases = {
        {"server error",
         [](const FakeRequest&, FakeConnection& c) {
             c.respond(500, "text/plain", "upstream down");
         },
         "[ERR] AI API请求失败，状态码 500", 1},
        {"bad key",
         [](const FakeRequest&, FakeConnection& c) {
             c.respond_json(401, {{"error", {{"message", "invalid api key"}}}});
         },
         "[ERR] AI API请求失败，状态码 401", 1},
        {"broken JSON",
         [](const FakeRequest&, FakeConnection& c) {
             c.respond(200, "application/json", "{\"choices\": [{\"message\": ");
         },
         "[ERR] call_ai_model_for_html 异常: 响应不是有效的 JSON", 1},
        {"no choices",
         [](const FakeRequest&, FakeConnection& c) {
             // Well-formed JSON with nothing in it has its own log line, without the exception
             // prefix used for unreadable answers.
             c.respond_json(200, {{"choices", Json::array()}});
         },
         "[ERR] AI 响应中没有 choices", 1},
        {"null content",
         [](const FakeRequest&, FakeConnection& c) {
             // Starts from a complete answer so that the null content is the only thing wrong with
             // it.
             Json a = tv::testing::chat_completion("");
             a["choices"][0]["message"]["content"] = nullptr;
             c.respond_json(200, a);
         },
         "[ERR] call_ai_model_for_html 异常: 响应中缺少 message.content", 1},
        {"closed mid-stream",
         [&page](const FakeRequest&, FakeConnection& c) {
             // The handler returns without end_stream(), so the connection breaks off. Only the
             // log prefix is checked, not the wording of the transport error.
             c.start_stream();
             c.event(tv::testing::stream_chunk(page.substr(0, 40)));
         },
         "[ERR] call_ai_model_for_html 异常: ", 1},
        {"stream ends without finish",
         [&page](const FakeRequest&, FakeConnection& c) {
             c.start_stream();
             c.event(tv::testing::stream_chunk(page.substr(0, 40)));
             // Here the transfer ends properly, but no finish mark came before it. The 40 bytes
             // received must not be returned as a page.
             c.end_stream();
         },
         "[ERR] call_ai_model_for_html 异常: 流式响应在结束前中断", 1},
        {"error inside the stream",
         [](const FakeRequest&, FakeConnection& c) {
             c.start_stream();
             c.event(tv::testing::stream_chunk("<!DOCTYPE html>"));
             // The status is already 200 when this error arrives, so it can only be noticed in the
             // events. The [DONE] after it does not turn the answer into a success.
             c.event(Json{{"error", {{"message", "overloaded"}}}});
             c.event(std::string_view("[DONE]"));
             c.end_stream();
         },
         "[ERR] call_ai_model_for_html 异常: 服务端报告错误: {\"message\":\"overloaded\"}", 1},
        {"garbage event",
         [](const FakeRequest&, FakeConnection& c) {
             c.start_stream();
             // One unreadable event fails the whole call; it is not skipped, as the page could
             // then lack a piece.
             c.event(std::string_view("{not json"));
             c.event(std::string_view("[DONE]"));
             c.end_stream();
         },
         "[ERR] call_ai_model_for_html 异常: 流式数据无法解析", 1},
    };
    for (const auto& c : cases) {
        // A new provider for each row starts the request count at zero, so c.requests needs no
        // offset.
        FakeProvider provider;
        provider.set_handler(c.handler);
        log::drain();
        EXPECT_EQ(call_ai_model_for_html("p", "m", provider.base_url(), "k", {}), std::nullopt)
            << c.name;
        EXPECT_NE(printed().find(c.log), std::string::npos) << c.name;
        EXPECT_EQ(provider.requests().size(), c.requests) << c.name;
    }
}

TEST_F(ChatCallTest, FiftyMegabyteAnswerIsRefused) {
    // 50 << 20 is 52,428,800 bytes, and the JSON around it adds a little more. The handler holds a
    // reference, so the string must live until the call is over.
    const std::string huge(50u << 20, 'x');
    provider_.set_handler([&](const FakeRequest&, FakeConnection& c) {
        c.respond_json(200, tv::testing::chat_completion("<html>" + huge + "</html>"));
    });
    EXPECT_EQ(call(), std::nullopt);
    EXPECT_NE(printed().find("[ERR] call_ai_model_for_html 异常: AI 响应过大"), std::string::npos);
}

TEST_F(ChatCallTest, ProviderThatNeverAnswersTimesOut) {
    // The handler blocks on the gate without sending a byte, so only the client's own time limit
    // can end the call.
    provider_.set_handler([this](const FakeRequest&, FakeConnection&) { provider_.gate().wait(); });
    ChatSettings s;
    // Without these short limits the test would wait as long as the default settings allow.
    s.timeouts = {std::chrono::seconds(2), std::chrono::seconds(1)};
    EXPECT_EQ(call(s), std::nullopt);
    EXPECT_NE(printed().find("[ERR] call_ai_model_for_html 异常: 请求超时"), std::string::npos);
    // Lets the blocked handler return before the fixture destroys the provider. The checks above
    // use EXPECT because a failed ASSERT would leave the function and never get here.
    provider_.gate().open();
}

TEST_F(ChatCallTest, NothingListening) {
    std::string url;
    {
        // Started only to obtain a usable address; it is gone at the end of the block, so the
        // connection below finds no listener.
        FakeProvider gone;
        url = gone.base_url();
    }
    EXPECT_EQ(call_ai_model_for_html("p", "m", url, "k", {}), std::nullopt);
    EXPECT_NE(printed().find("[ERR] call_ai_model_for_html 异常: "), std::string::npos);
}

}  // namespace
}  // namespace tv::ai_services
