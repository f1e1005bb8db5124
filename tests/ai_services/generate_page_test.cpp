// POST /api/ai/generate-page in-process, with the fake provider on a socket: the page lands
// where /我的课件/ serves it, the order of the checks, references, the bare prompt, failures
// that leave nothing behind, and the rotation across requests.
#include <gtest/gtest.h>

#include "ai_services/ai_fixture.hpp"

namespace tv::ai_services {
namespace {
namespace stdfs = std::filesystem;
using tv::testing::Browser;
using tv::testing::FakeConnection;
using tv::testing::FakeRequest;
using tv::testing::Reply;

class GeneratePageTest : public tv::testing::AiFixture {
  protected:
    Reply generate(Browser& b, const Json& body) {
        return b.post_json("/api/ai/generate-page", body);
    }
};

TEST_F(GeneratePageTest, PageLandsWhereTheCoursewareRouteServesIt) {
    use_provider();
    const std::string page = tv::testing::sample_page("分数练习");
    // There is talk before and after the code fence; only what stands between the fence lines may
    // end up in the file.
    answer_with("这是您要的页面：\n```html\n" + page + "\n```\n如需修改请告诉我。");
    Browser b = logged_in("teach", "pw-teach-1");
    // The blanks around the folder and the file name must be trimmed, or they would show up in the
    // path below.
    Reply r = generate(
        b,
        {{"prompt", "做一个分数练习"}, {"targetFolder", " 五年级/分数 "}, {"fileName", " quiz "}});
    ASSERT_EQ(r.status, 200) << r.response.body;
    EXPECT_EQ(r.json, Json({{"success", true},
                            {"message", "网页生成成功"},
                            {"fileUrl", "/我的课件/teach/五年级/分数/quiz_flash.html"}}));
    const stdfs::path file = teacher_dir("teach") / "五年级/分数/quiz_flash.html";
    EXPECT_EQ(read(file), page);
    // The page is the only entry in its folder, so no temporary file is left beside it.
    EXPECT_EQ(names_in(file.parent_path()), std::vector<std::string>{"quiz_flash.html"});

    // A new browser without a login fetches the page, so this also checks that the address in the
    // reply works for a visitor who is not signed in.
    Reply served = browser().get(r.json["fileUrl"].get<std::string>());
    ASSERT_EQ(served.status, 200);
    // These two stop the test before the checks below would follow an empty pointer.
    ASSERT_TRUE(served.response.file);
    ASSERT_TRUE(served.response.file->handle);
    EXPECT_EQ(served.response.file->handle->real_path(), file.string());
    EXPECT_EQ(served.response.file->length, page.size());

    // Without references the template gets a fixed phrase in their place. It has 5 characters,
    // which is the length the log line below reports: characters are counted, not the 15 bytes.
    EXPECT_EQ(user_message(), fill_prompt_template(get_internal_prompt_template(), "做一个分数练习",
                                                   "无参考文件", "teach", "五年级/分数"));
    // The provider receives the whole key, while the log line below shows only its last four
    // characters.
    EXPECT_EQ(provider_.requests()[0].headers.at("authorization"), "Bearer sk-route-key-5678");
    const std::string log = printed();
    for (const char* line :
         {"\n=== 进入 /ai/generate-page ===",
          "📥 收到请求: prompt='做一个分数练习...', "
          "target_folder='五年级/分数', file_name='quiz'",
          "📎 参考文件: []", "[KEY] 使用 text_model.api_key (***5678)",
          "[ROTATE] 使用模型: qwen3.5-flash, 后缀: flash", "[FILE] 最终文件名: quiz_flash.html",
          "[DOC] 参考文件内容长度: 5 字符", "[PROMPT] 使用系统提示词模板（包含数据提交和查询接口）",
          "[OK] 网页已保存至: "})
        EXPECT_NE(log.find(line), std::string::npos) << line;
}

TEST_F(GeneratePageTest, OrderOfChecks) {
    struct Case {
        const char* name;
        bool key, login;
        Json body;
        int status;
        std::string message;
    };
    const Json full = {{"prompt", "p"}, {"targetFolder", "u1"}, {"fileName", "f"}};
    // Copies the valid body and changes one field, so a case built with it is wrong in that field
    // only, apart from the key and login flags.
    const auto with = [&full](const char* k, Json v) {
        Json b = full;
        b[k] = std::move(v);
        return b;
    };
    // The first three cases have neither key nor login and still get the message about their
    // field, so blank fields are checked before both. The ideographic space U+3000 counts as blank
    // too. The last two cases expect only the start of the message, since details follow the
    // colon.
    const std::vector<Case> cases = {
        {"empty prompt first", false, false, with("prompt", ""), 200, "提示词不能为空"},
        {"blank target", false, false, with("targetFolder", "  "), 200, "保存文件夹不能为空"},
        {"blank file name", false, false, with("fileName", "\u3000"), 200, "文件名不能为空"},
        {"no key", false, true, full, 403,
         "所有密钥源均已耗尽（text_model.api_key、temp_key、master_key 均未配置）"},
        {"no login", true, false, full, 401, "未登录"},
        {"target outside", true, true, with("targetFolder", "../t2"), 400, "无效的文件夹路径"},
        {"target absolute", true, true, with("targetFolder", "/tmp"), 400, "无效的文件夹路径"},
        {"prompt not text", true, true, with("prompt", 5), 500, "服务器内部错误: "},
        {"body not an object", true, true, Json::array({1}), 500, "服务器内部错误: "},
    };
    std::string log;
    for (const auto& c : cases) {
        // The configuration carries over from case to case, so each one sets or blanks the key
        // itself.
        if (c.key)
            use_provider();
        else
            services_->ai->config().update([](Json& cfg) {
                cfg["text_model"]["api_key"] = "";
                return true;
            });
        Browser b = c.login ? logged_in("teach", "pw-teach-1") : browser();
        Reply r = generate(b, c.body);
        EXPECT_EQ(r.status, c.status) << c.name << r.response.body;
        EXPECT_EQ(r.json["success"], false) << c.name;
        // With a start position of 0, rfind looks only at the beginning, so this is a prefix test.
        EXPECT_EQ(r.json["message"].get<std::string>().rfind(c.message, 0), 0u)
            << c.name << r.response.body;
        // Collected over all cases, because the log checks come after the loop.
        log += printed();
    }
    // None of these refusals may cost a provider call, including the bad target path, which the
    // from-folder route notices only after the call.
    EXPECT_TRUE(provider_.requests().empty());
    EXPECT_FALSE(stdfs::exists(paths_.template_folder() / "t2" / "p_flash.html"));
    EXPECT_NE(log.find("[ERR] 提示词为空"), std::string::npos);
    EXPECT_NE(log.find("[ERR] 未登录"), std::string::npos);
    EXPECT_NE(log.find("[ERR] 无效的文件夹路径: target_folder=../t2"), std::string::npos);

    // A body that is not JSON ends like the cases with wrong types, with status 500.
    Reply not_json = logged_in("teach", "pw-teach-1")
                         .call("POST", "/api/ai/generate-page", "prompt=x", "text/plain");
    EXPECT_EQ(not_json.status, 500);
}

TEST_F(GeneratePageTest, TextModelNotConfigured) {
    use_provider();
    Browser b = logged_in("teach", "pw-teach-1");
    const Json body = {{"prompt", "p"}, {"targetFolder", "u1"}, {"fileName", "f"}};
    // The key stays in place, so the request passes the key check and fails on the missing
    // base_url.
    services_->ai->config().update([](Json& c) {
        c["text_model"]["base_url"] = "";
        return true;
    });
    Reply r = generate(b, body);
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.json["message"], "文本模型 base_url 未配置");
    // Without any text section the key can only come from master_key.
    services_->ai->config().update([](Json& c) {
        // Replacing the section also removes its key. The master key then lets the request reach
        // the check for the section itself, which has its own message.
        c["text_model"] = Json::object();
        c["master_key"] = "sk-master-9999";
        return true;
    });
    r = generate(b, body);
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.json["message"], "文本模型未配置");
    EXPECT_TRUE(provider_.requests().empty());
}

TEST_F(GeneratePageTest, ReferencesInOrder) {
    use_provider();
    answer_with(tv::testing::sample_page());
    // The file ends in CRLF, but a single LF is expected in the prompt: line ends are normalised
    // when a reference is read.
    put_file("teach", "refs/样例.html", "<p>样例</p>\r\n");
    put_file("teach", "refs/long.txt", std::string(1000001, 'a'));
    // Ten bytes with a NUL among them, so the length is given explicitly. The leading 0x89 already
    // makes the content invalid as UTF-8.
    put_file("teach", "refs/pic.png", std::string("\x89PNG\r\n\x1a\n\0\xff", 10));
    put_file("t2", "secret.html", "other teacher");
    Browser b = logged_in("teach", "pw-teach-1");
    Reply r = generate(b, {{"prompt", "照着样例做"},
                           {"targetFolder", "out"},
                           {"fileName", "x.html"},
                           {"referenceFiles",
                            {"refs/样例.html", "refs/none.html", "../t2/secret.html",
                             "refs/long.txt", "refs/pic.png", "refs"}}});
    ASSERT_EQ(r.status, 200) << r.response.body;
    // The entries follow the order of the request, joined by one line break; the empty line after
    // the first comes from that file's own final line end. Files that are found are headed by
    // their bare name, the others by the path as sent. The file of t2 exists but is reported as
    // missing, and so is a folder given as a file. One bad reference does not stop the generation.
    const std::string expected_refs =
        "--- 文件 样例.html ---\n<p>样例</p>\n\n"
        "--- 文件 refs/none.html (不存在) ---\n"
        "--- 文件 ../t2/secret.html (不存在) ---\n"
        "--- 文件 long.txt ---\n" +
        std::string(1000000, 'a') +
        "\n--- 文件 pic.png (读取失败: 文件内容不是有效的 UTF-8 文本) ---\n"
        "--- 文件 refs (不存在) ---";
    EXPECT_EQ(user_message(), fill_prompt_template(get_internal_prompt_template(), "照着样例做",
                                                   expected_refs, "teach", "out"));
    EXPECT_NE(
        printed().find("[DOC] 参考文件 long.txt 过大，截断至前 1000000 字符（原 1000001 字符）"),
        std::string::npos);
}

TEST_F(GeneratePageTest, BarePrompt) {
    use_provider();
    answer_with(tv::testing::sample_page());
    put_file("teach", "a.txt", "参考内容");
    Browser b = logged_in("teach", "pw-teach-1");
    // The blanks and the placeholder are there on purpose: with the system prompt switched off,
    // the text must reach the provider unchanged.
    const Json base = {{"prompt", "  原样发送 {{teacher}} "},
                       {"targetFolder", "u"},
                       {"fileName", "f"},
                       {"embedSystemPrompt", false}};
    ASSERT_EQ(generate(b, base).status, 200);
    EXPECT_EQ(user_message(0), "  原样发送 {{teacher}} ");
    Json with_ref = base;
    with_ref["referenceFiles"] = {"a.txt"};
    ASSERT_EQ(generate(b, with_ref).status, 200);
    // References are still added in this mode, after an empty line and a heading of their own.
    EXPECT_EQ(user_message(1),
              "  原样发送 {{teacher}} \n\n参考文件内容：\n--- 文件 a.txt ---\n参考内容");
    EXPECT_NE(printed().find("[PROMPT] 不嵌入系统提示词，仅使用用户输入的提示词"),
              std::string::npos);
    // Absent means true; a placeholder in the request is filled like the template's own.
    Json embedded = base;
    embedded.erase("embedSystemPrompt");
    ASSERT_EQ(generate(b, embedded).status, 200);
    // The placeholder becomes the teacher's name, while the blanks around the prompt survive. The
    // from-folder route trims them.
    EXPECT_NE(user_message(2).find("用户具体要求：\n  原样发送 teach \n"), std::string::npos);
}

TEST_F(GeneratePageTest, ProviderFailuresLeaveNothingBehind) {
    use_provider();
    // Short time limits keep the case that never answers from holding up the test; the limit on
    // the answer size stays at its default.
    services_->ai->set_chat_settings(
        {{std::chrono::seconds(5), std::chrono::seconds(1)}, ChatSettings{}.max_answer_bytes});
    const std::string page = tv::testing::sample_page();
    // The handlers fail in different ways: an error status, an answer of 52428800 characters, a
    // stream that breaks off, silence and an empty page. The silent one waits at the gate, which
    // this test never opens, so its thread ends only when the provider stops.
    const std::vector<std::pair<const char*, tv::testing::FakeProvider::Handler>> cases = {
        {"error status",
         [](const FakeRequest&, FakeConnection& c) { c.respond(503, "text/plain", "busy"); }},
        {"50 MB answer",
         [](const FakeRequest&, FakeConnection& c) {
             c.respond_json(200, tv::testing::chat_completion(std::string(50u << 20, 'x')));
         }},
        {"closed mid-stream",
         [&page](const FakeRequest&, FakeConnection& c) {
             // The handler returns without end_stream(), and the provider then closes the
             // connection, so the final chunk never comes. The first 100 bytes reach just into the
             // body tag and split no Chinese character.
             c.start_stream();
             c.event(tv::testing::stream_chunk(page.substr(0, 100)));
         }},
        {"never answers", [this](const FakeRequest&, FakeConnection&) { provider_.gate().wait(); }},
        {"empty page",
         [](const FakeRequest&, FakeConnection& c) { tv::testing::stream_answer(c, ""); }},
    };
    Browser b = logged_in("teach", "pw-teach-1");
    for (const auto& [name, handler] : cases) {
        provider_.set_handler(handler);
        // Throws away the output of the case before, so the log check below cannot be met by an
        // old line.
        log::drain();
        Reply r = generate(b, {{"prompt", "p"}, {"targetFolder", "fails"}, {"fileName", "page"}});
        EXPECT_EQ(r.status, 500) << name;
        // The client gets the same message for each failure, with no word about the cause.
        EXPECT_EQ(r.json, Json({{"success", false}, {"message", "AI生成失败"}})) << name;
        const std::string log = printed();
        EXPECT_NE(log.find("[ERR] AI生成失败"), std::string::npos) << name;
        // Only the folder is left, empty: no page, no temporary file.
        EXPECT_TRUE(names_in(teacher_dir("teach") / "fails").empty()) << name;
    }
}

TEST_F(GeneratePageTest, SameNameReplacesAndRotationWalksTheModels) {
    use_provider("sk-rot-0001", "");
    services_->ai->config().update([](Json& c) {
        // Three models and four calls, so the last call must wrap around to the first model.
        c["text_model"]["available_models"] = {"alpha-a", "beta-b", "gamma"};
        return true;
    });
    int n = 0;
    provider_.set_handler([&n](const FakeRequest&, FakeConnection& c) {
        // The version number in the title tells later which call wrote a file.
        tv::testing::stream_answer(c, tv::testing::sample_page("v" + std::to_string(++n)));
    });
    Browser b = logged_in("teach", "pw-teach-1");
    std::vector<std::string> urls;
    for (int i = 0; i < 4; ++i) {
        // The name already ends in .html; the expected addresses have the suffix before a single
        // extension.
        Reply r =
            generate(b, {{"prompt", "p"}, {"targetFolder", "rot"}, {"fileName", "quiz.html"}});
        ASSERT_EQ(r.status, 200) << r.response.body;
        urls.push_back(r.json["fileUrl"]);
    }
    // The suffix is the last five characters of the model name: "alpha-a" gives "pha-a", "beta-b"
    // gives "eta-b", and "gamma" is used whole. The first and fourth calls therefore share one
    // file.
    EXPECT_EQ(urls,
              (std::vector<std::string>{
                  "/我的课件/teach/rot/quiz_pha-a.html", "/我的课件/teach/rot/quiz_eta-b.html",
                  "/我的课件/teach/rot/quiz_gamma.html", "/我的课件/teach/rot/quiz_pha-a.html"}));
    std::vector<std::string> models;
    for (const auto& r : provider_.requests()) models.push_back(r.json["model"]);
    EXPECT_EQ(models, (std::vector<std::string>{"alpha-a", "beta-b", "gamma", "alpha-a"}));
    // The fourth call replaced the first page.
    EXPECT_NE(read(teacher_dir("teach") / "rot/quiz_pha-a.html").find("<title>v4</title>"),
              std::string::npos);

    Browser admin = logged_in("boss", "pw-boss-1");
    // The index points at the model for the next call: four calls over three models leave it at 4
    // mod 3 = 1.
    EXPECT_EQ(admin.get("/api/ai/config").json["config"]["current_model_index"], 1);
    // A request refused after the model was chosen still moves the rotation on.
    EXPECT_EQ(generate(b, {{"prompt", "p"}, {"targetFolder", "../x"}, {"fileName", "q"}}).status,
              400);
    EXPECT_EQ(admin.get("/api/ai/config").json["config"]["current_model_index"], 2);
}

}  // namespace
}  // namespace tv::ai_services
