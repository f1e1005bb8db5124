// POST /api/ai/generate-page-from-folder: references from a folder or a selection, the order
// of the checks with their own messages, time-stamped names claimed exclusively, and the
// administrator who works in another teacher's folder.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "ai_services/ai_fixture.hpp"
#include "ai_services/page_names.hpp"
#include "common/time.hpp"

namespace tv::ai_services {
namespace {
namespace stdfs = std::filesystem;
using tv::testing::Browser;
using tv::testing::Reply;

class FromFolderTest : public tv::testing::AiFixture {
  protected:
    Reply generate(Browser& b, const Json& body) {
        return b.post_json("/api/ai/generate-page-from-folder", body);
    }
    // Built from the fixture's clock, so expected file names do not depend on the real time.
    std::string stamp() { return timefmt::stamp(clock_.system_now()); }
};

TEST_F(FromFolderTest, FolderReferencesAndStampedName) {
    use_provider();
    const std::string page = tv::testing::sample_page("单选");
    // The answer comes wrapped in a Markdown code fence, while the saved file must equal the bare
    // page.
    answer_with("```html\n" + page + "\n```");
    put_file("teach", "样例/a.html", "<p>A</p>");
    // One character over the limit of 1000000, the smallest size that shows the cut.
    put_file("teach", "样例/b.txt", std::string(1000001, 'b'));
    // The explicit length of 6 keeps the bytes after the NUL, where a plain literal would stop.
    // The first byte, 0x89, cannot start a UTF-8 character, so the file is unreadable as text.
    put_file("teach", "样例/pic.png", std::string("\x89PNG\0\xff", 6));
    put_file("teach", "样例/sub/deep.html", "never read");
    put_file("t2", "secret.txt", "other teacher's words");
    // The link lies inside the teacher's folder but leads into that of t2. The reference must name
    // it as unreadable and carry none of its content.
    stdfs::create_symlink(teacher_dir("t2") / "secret.txt", teacher_dir("teach") / "样例/link.txt");

    Browser b = logged_in("teach", "pw-teach-1");
    Reply r = generate(b, {{"folderPath", "样例"},
                           {"prompt", "  生成一个单选题练习页面，包含5道题  "},
                           {"targetFolder", " 练习 "}});
    ASSERT_EQ(r.status, 200) << r.response.body;
    // The name takes the prompt's text up to its first comma, then the model suffix and the time
    // stamp. The blanks around the prompt and the target folder are gone from the name, the path
    // and the message.
    const std::string name = "生成一个单选题练习页面_flash_" + stamp() + ".html";
    EXPECT_EQ(r.json, Json::parse(R"({"success": true, "filename": ")" + name +
                                  R"(", "fileUrl": "/我的课件/teach/练习/)" + name +
                                  R"(", "message": "网页生成成功，已保存到 练习/)" + name + "\"}"));
    EXPECT_EQ(read(teacher_dir("teach") / "练习" / fs::from_utf8(name)), page);

    // Entries in the order the folder lists them; sub-folders not entered, links out of the
    // teacher's folder not followed.
    std::vector<std::string> entries;
    // The order of a directory listing is unspecified, so the expected text is built from the same
    // listing instead of a fixed sequence. The sub-folder gets no entry at all.
    for (const auto& e : stdfs::directory_iterator(teacher_dir("teach") / "样例")) {
        const std::string n = fs::to_utf8(e.path().filename());
        if (n == "a.html") entries.push_back("--- 文件 a.html ---\n<p>A</p>");
        if (n == "b.txt") entries.push_back("--- 文件 b.txt ---\n" + std::string(1000000, 'b'));
        if (n == "pic.png") entries.push_back("--- 文件 pic.png (无法读取) ---");
        if (n == "link.txt") entries.push_back("--- 文件 link.txt (无法读取) ---");
    }
    std::string refs;
    for (const auto& e : entries) refs += (refs.empty() ? "" : "\n") + e;
    EXPECT_EQ(user_message(),
              fill_prompt_template(get_internal_prompt_template(),
                                   "生成一个单选题练习页面，包含5道题", refs, "teach", "练习"));
    const std::string log = printed();
    EXPECT_NE(log.find("\n" + std::string(60, '-') +
                       "\n[用户输入] 生成一个单选题练习页面，包含5道题\n" + std::string(60, '-')),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("[DOC] 参考文件 b.txt 过大，截断至前 1000000 字符（原 1000001 字符）"),
              std::string::npos);
}

TEST_F(FromFolderTest, SelectionIsReadWholeAndWinsOverTheFolder) {
    use_provider();
    answer_with(tv::testing::sample_page());
    put_file("teach", "x/long.txt", std::string(1000001, 'c'));
    Browser b = logged_in("teach", "pw-teach-1");
    // The folder does not exist, which alone would be refused, as OrderOfChecks shows; the
    // selection takes its place, so the request succeeds.
    Reply r = generate(b, {{"folderPath", "does-not-exist"},
                           {"selectedFiles", {"x/long.txt", "x/gone.txt", "../t2"}},
                           {"prompt", "！？"},
                           {"targetFolder", "out"}});
    ASSERT_EQ(r.status, 200) << r.response.body;
    // A prompt of punctuation only leaves nothing to name the page after, so a fixed default name
    // is used.
    EXPECT_EQ(r.json["filename"], "新页面_flash_" + stamp() + ".html");
    // Selected files are not cut: all 1000001 characters arrive, where the folder route stops at
    // 1000000. A file that is found is headed by its bare name, a missing one by the path as
    // requested. The folder of t2 exists on disk but is reported as missing.
    const std::string refs = "--- 文件 long.txt ---\n" + std::string(1000001, 'c') +
                             "\n--- 文件 x/gone.txt (不存在) ---\n--- 文件 ../t2 (不存在) ---";
    EXPECT_EQ(user_message(),
              fill_prompt_template(get_internal_prompt_template(), "！？", refs, "teach", "out"));
}

TEST_F(FromFolderTest, OrderOfChecks) {
    struct Case {
        const char* name;
        bool key;
        const char* login;  // teacher to log in as, or null
        Json body;
        int status;
        std::string message;
        std::size_t calls;  // provider requests made
    };
    const Json full = {{"prompt", "p"}, {"targetFolder", "u1"}};
    // Copies the valid body and replaces or adds one field, so each case built with it differs
    // from a good request in that field only.
    const auto with = [&full](const char* k, Json v) {
        Json b = full;
        b[k] = std::move(v);
        return b;
    };
    // Most refusals come before the provider is called. The two with a call count of 1 show that
    // the target path is checked only once the answer is there. An empty body without a key gets
    // the key message, so that check precedes the one for the teacher. Many refusals carry status
    // 200, and only the success field tells them apart from a saved page.
    const std::vector<Case> cases = {
        {"no key before anything", false, nullptr, Json::object(), 403,
         "所有密钥源均已耗尽（text_model.api_key、temp_key、master_key 均未配置）", 0},
        {"nobody", true, nullptr, full, 400, "未指定教师", 0},
        {"teacher null", true, "teach", with("teacher", nullptr), 400, "未指定教师", 0},
        {"teacher empty", true, "teach", with("teacher", ""), 400, "未指定教师", 0},
        {"prompt blank", true, "teach", with("prompt", " \u3000 "), 200, "提示词不能为空", 0},
        {"target blank", true, "teach", with("targetFolder", ""), 200, "目标文件夹不能为空", 0},
        {"another teacher", true, "teach", with("teacher", "t2"), 403, "无权操作其他教师目录", 0},
        {"anonymous names a teacher", true, nullptr, with("teacher", "teach"), 403,
         "无权操作其他教师目录", 0},
        {"missing folder", true, "teach", with("folderPath", "nope"), 200, "参考文件夹不存在", 0},
        {"folder outside", true, "teach", with("folderPath", "../t2"), 200, "参考文件夹不存在", 0},
        {"target outside, after the call", true, "teach", with("targetFolder", "../t2"), 200,
         "目标文件夹路径无效", 1},
        {"teacher not a plain name", true, "boss", with("teacher", "../teach"), 200,
         "目标文件夹路径无效", 1},
        {"not an object", true, "teach", Json::array(), 500, "请求数据不是有效的 JSON 对象", 0},
    };
    answer_with(tv::testing::sample_page());
    // Listed before the cases run, to be compared afterwards: several of them try to reach this
    // folder.
    const auto t2_before = names_in(teacher_dir("t2"));
    std::size_t calls = 0;
    for (const auto& c : cases) {
        // The configuration outlives a case, so each one sets up or blanks the key for itself and
        // does not depend on the case before it.
        if (c.key)
            use_provider();
        else
            services_->ai->config().update([](Json& cfg) {
                cfg["text_model"]["api_key"] = "";
                return true;
            });
        Browser b = c.login ? logged_in(c.login,
                                        c.login == std::string("boss") ? "pw-boss-1" : "pw-teach-1")
                            : browser();
        Reply r = generate(b, c.body);
        EXPECT_EQ(r.status, c.status) << c.name << r.response.body;
        EXPECT_EQ(r.json, Json({{"success", false}, {"message", c.message}})) << c.name;
        // The provider's list keeps growing, so the expected count is a running total and not the
        // number for this case.
        calls += c.calls;
        EXPECT_EQ(provider_.requests().size(), calls) << c.name;
    }
    EXPECT_EQ(names_in(teacher_dir("t2")), t2_before);  // nothing written for t2
}

TEST_F(FromFolderTest, AdministratorWorksInAnotherFolderUntilDemoted) {
    use_provider();
    answer_with(tv::testing::sample_page());
    Browser admin = logged_in("boss", "pw-boss-1");
    Reply r = generate(admin, {{"teacher", "t2"}, {"prompt", "Quiz one"}, {"targetFolder", "u"}});
    ASSERT_EQ(r.status, 200) << r.response.body;
    // The address names t2, the owner of the folder, and not the administrator. "Quiz one" gives
    // "Quiz", as the name stops at the first space.
    EXPECT_EQ(r.json["fileUrl"], "/我的课件/t2/u/Quiz_flash_" + stamp() + ".html");
    EXPECT_TRUE(stdfs::exists(teacher_dir("t2") / "u" /
                              fs::from_utf8(r.json["filename"].get<std::string>())));

    // The role is read from the account file: a demotion counts at once, same session.
    ASSERT_TRUE(services_->accounts()
                    .modify_accounts([](Json& store) {
                        // The change goes straight into the account store while the
                        // administrator's browser stays logged in.
                        for (auto& t : store["teachers"])
                            if (t["username"] == "boss") t["role"] = "teacher";
                        return true;
                    })
                    .ok());
    r = generate(admin, {{"teacher", "t2"}, {"prompt", "Quiz two"}, {"targetFolder", "u"}});
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.json["message"], "无权操作其他教师目录");
}

TEST_F(FromFolderTest, ConcurrentRequestsInOneSecondGetDistinctNames) {
    use_provider();
    // Atomic because the provider runs the handler on a separate thread for each connection. The
    // number gives every answer its own content, which the checks below rely on.
    std::atomic<int> n{0};
    provider_.set_handler([&n](const tv::testing::FakeRequest&, tv::testing::FakeConnection& c) {
        tv::testing::stream_answer(c, tv::testing::sample_page("第" + std::to_string(++n) + "份"));
    });
    Browser b = logged_in("teach", "pw-teach-1");
    constexpr int kRequests = 8;
    std::vector<Reply> replies(kRequests);
    std::vector<std::thread> threads;
    for (int i = 0; i < kRequests; ++i)
        threads.emplace_back([&, i] {
            // Each thread works on its own copy of the logged-in browser and writes only its own
            // slot of replies, which already has its full size. No lock is needed for that.
            Browser mine = b;
            replies[i] = generate(mine, {{"prompt", "同一个请求"}, {"targetFolder", "same"}});
        });
    for (auto& t : threads) t.join();
    std::set<std::string> names;
    for (const auto& r : replies) {
        ASSERT_EQ(r.status, 200) << r.response.body;
        names.insert(r.json["filename"].get<std::string>());
    }
    const std::string base = "同一个请求_flash_" + stamp();
    // All eight requests share one stamp, so the first claim gets the plain name and the others
    // the endings _1 to _7. Which request gets which depends on timing, hence the comparison as
    // sets.
    std::set<std::string> expected = {base + ".html"};
    for (int k = 1; k < kRequests; ++k) expected.insert(base + "_" + std::to_string(k) + ".html");
    EXPECT_EQ(names, expected);
    std::set<std::string> pages;
    for (const auto& name : names) {
        const std::string content = read(teacher_dir("teach") / "same" / fs::from_utf8(name));
        // Checking both ends of the page shows that no file is cut short.
        EXPECT_TRUE(content.rfind("<!DOCTYPE html>", 0) == 0 && content.ends_with("</html>"));
        pages.insert(content);
    }
    EXPECT_EQ(pages.size(), static_cast<std::size_t>(kRequests));  // none overwritten
    // Exactly eight entries also means that no temporary file stays behind.
    EXPECT_EQ(names_in(teacher_dir("teach") / "same").size(), static_cast<std::size_t>(kRequests));
}

}  // namespace
}  // namespace tv::ai_services
