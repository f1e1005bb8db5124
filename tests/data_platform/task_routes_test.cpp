// Task list, meta read and update, task delete, and the user-key data routes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "ai_services/prompt_template.hpp"
#include "http/app.hpp"
#include "support/server_fixture.hpp"

namespace tv {
namespace {
namespace stdfs = std::filesystem;
using testing::Browser;

class TaskRoutesTest : public testing::ServerFixture {
  protected:
    // The base class goes first, since the accounts and paths used below come from it. "li" gets a
    // user key for the /api/data routes, while "boss" is an administrator without one.
    void SetUp() override {
        ServerFixture::SetUp();
        add_teacher("li", "pw-li-123");
        add_teacher("boss", "pw-boss-1", "admin");
        ASSERT_TRUE(
            services_->accounts().update_teacher_info("li", {{"user_key", "key-li-0001"}}).ok);
        root_ = paths_.template_folder();
    }
    // Makes the parent folders as needed and replaces an existing file. The temporary stream
    // closes at the semicolon, so a request that follows sees the full text.
    void write(const stdfs::path& p, const std::string& text) {
        stdfs::create_directories(p.parent_path());
        std::ofstream(p) << text;
    }
    // Three records of quiz1, one of them an older form whose file entry has no url.
    void three_records() {
        // Written straight to disk and not submitted, which allows forms the submission route
        // would not produce, such as a stored "_filename".
        const stdfs::path d = root_ / "li" / "data" / "quiz1";
        write(d / "a.json",
              R"({"_server_timestamp": "t1", "student_id": "s1", "_filename": "a.json"})");
        write(
            d / "b.json",
            R"({"student_id": "s2", "_files": [{"saved_name": "f.png"}, {"saved_name": "g.png", "url": "/u"}]})");
        write(d / "c.json", R"({"student_id": "s3", "答案": "对"})");
        // Two files that must not count as records: one fails to parse, the other has a different
        // extension.
        write(d / "broken.json", "{");
        write(d / "notes.txt", "not a record");
    }
    stdfs::path root_;
};

TEST_F(TaskRoutesTest, AllAnswersTheRecordsWithoutFilenameAndWithUrls) {
    three_records();
    auto r = browser().get("/api/data/key-li-0001/quiz1/all");
    ASSERT_EQ(r.status, 200) << r.response.body;
    const Json& subs = r.json["submissions"];
    ASSERT_EQ(subs.size(), 3u);
    // a.json has "_filename" in its own text, so the route must take it out and not merely refrain
    // from adding it.
    EXPECT_FALSE(subs[0].contains("_filename"));
    // The url filled in for the older entry has no task folder in it: f.png directly under
    // uploads. An entry that already has a url, such as "/u", is left as it is.
    EXPECT_EQ(subs[1]["_files"][0]["url"], "/我的课件/li/uploads/f.png");
    EXPECT_EQ(subs[1]["_files"][1]["url"], "/u");
    EXPECT_EQ(subs[2]["答案"], "对");
    // The broken file costs one printed line and not the whole answer.
    EXPECT_NE(printed().find("⚠️ 读取提交文件 broken.json 失败: "), std::string::npos);
}

TEST_F(TaskRoutesTest, AllDataIsOneTextOfPromptRecordsAndInstruction) {
    three_records();
    auto r = browser().get("/api/data/key-li-0001/quiz1/alldata");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.response.headers.get_or("Content-Type"), "text/plain; charset=utf-8");
    const std::string& body = r.response.body;
    // The body is taken apart by length: the prompt, the fixed head, the records, the fixed tail.
    // The checks on the way are ASSERTs because the offsets in the next step hold only if the
    // pieces before it matched.
    const std::string& prompt = ai_services::get_default_prompt_template();
    ASSERT_EQ(body.substr(0, prompt.size()), prompt);
    const std::string head = "\n\n以上是已提交的全部数据：\n";
    const std::string tail = "\n\n请按用户要求进行分析，生成一个分析报告网页。";
    ASSERT_EQ(body.substr(prompt.size(), head.size()), head);
    ASSERT_TRUE(body.ends_with(tail));
    // What remains after subtracting prompt, head and tail must be one JSON array of the 3
    // readable records and nothing more.
    const std::string middle = body.substr(prompt.size() + head.size(),
                                           body.size() - prompt.size() - head.size() - tail.size());
    EXPECT_EQ(Json::parse(middle).size(), 3u);
    EXPECT_NE(middle.find("\"答案\": \"对\""), std::string::npos);  // indented, unescaped
}

TEST_F(TaskRoutesTest, KeyRefusalsAndEmptyTasks) {
    Browser b = browser();
    struct Case {
        std::string target;
        int status;
        const char* message;
    };
    // A wrong key gives 404 on /all but 400 with a general message on /alldata. The last two keys
    // are the real one with its final digit missing and with one digit too many: the whole key has
    // to match, not a prefix.
    const Case cases[] = {
        {"/api/data/wrong-key/quiz1/all", 404, "无效的 user_key"},
        {"/api/data/wrong-key/quiz1/alldata", 400, "获取数据失败"},
        {"/api/deepseek-info", 400, "缺少 user_key"},
        {"/api/deepseek-info?user_key=", 400, "缺少 user_key"},
        {"/api/deepseek-info?user_key=key-li-000", 404, "无效的 user_key"},
        {"/api/deepseek-info?user_key=key-li-00011", 404, "无效的 user_key"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        auto r = b.get(c.target);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.json["success"], false);
        EXPECT_EQ(r.json["message"], c.message);
    }
    // Names that cannot be a task folder, with %5C a backslash and %3A a colon, answer like a task
    // without records: status 200 and an empty list.
    for (const char* task : {"nothing", "..", ".", "a%5Cb", "c%3A"}) {
        auto r = b.get(std::string("/api/data/key-li-0001/") + task + "/all");
        EXPECT_EQ(r.status, 200) << task;
        EXPECT_EQ(r.json["submissions"], Json::array()) << task;
    }
    auto info = b.get("/api/deepseek-info?user_key=key-li-0001");
    EXPECT_EQ(info.json["teacher"], "li");
    // The route returns the template that load_prompt_template() gives, not necessarily the
    // built-in default.
    EXPECT_EQ(info.json["prompt_template"], ai_services::load_prompt_template());
}

TEST_F(TaskRoutesTest, EmptyKeysNeverMatchATeacherWithoutOne) {
    // boss has no key at all; an empty key in the path must not find it.
    ASSERT_TRUE(services_->accounts().update_teacher_info("boss", {{"user_key", ""}}).ok);
    // %20 decodes to a space, a blank key that still fills its place in the path. If blanks were
    // trimmed and then looked up, the result would equal the empty key of boss.
    auto r = browser().get("/api/data/%20/quiz1/all");
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(browser().get("/api/deepseek-info?user_key=").status, 400);
}

TEST_F(TaskRoutesTest, KeyNeverReachesTheLog) {
    // The segment after /api/data/ is masked whether or not more follows, and other paths stay as
    // they are.
    EXPECT_EQ(http::loggable_path("/api/data/key-li-0001/quiz1/all"), "/api/data/***/quiz1/all");
    EXPECT_EQ(http::loggable_path("/api/data/key-li-0001"), "/api/data/***");
    EXPECT_EQ(http::loggable_path("/api/submit"), "/api/submit");
    // A failure that escapes a handler is logged with the path: without the key.
    http::App app("s");
    app.get("/api/data/<k>/<t>/all",
            [](http::Request&) -> http::Response { throw std::runtime_error("boom"); });
    http::Request req = http::Request::make("GET", "/api/data/secret-key-9/quiz/all");
    EXPECT_EQ(app.handle(req).status, 500);
    const std::string out = printed();
    // The first check proves that the failure was logged at all; without it, the second would also
    // pass on empty output.
    EXPECT_NE(out.find("/api/data/***/quiz/all"), std::string::npos) << out;
    EXPECT_EQ(out.find("secret-key-9"), std::string::npos);
}

TEST_F(TaskRoutesTest, TaskListHasEveryFolderWithMetaAndUrl) {
    three_records();
    // Makes quiz1 a folder beside data, with its meta file. student.json on the next line is a
    // file, so it must not be listed as a task.
    write(root_ / "li" / "quiz1" / ".task.json", R"({"public": true})");
    write(root_ / "li" / "student.json", "[]");
    Browser b = logged_in("li", "pw-li-123");
    auto r = b.get("/api/teacher/tasks");
    ASSERT_EQ(r.status, 200);
    std::vector<std::string> names;
    for (const Json& t : r.json["tasks"]) names.push_back(t["name"]);
    // "data" is listed like any other folder, although it cannot be deleted as a task.
    EXPECT_EQ(names, (std::vector<std::string>{"data", "quiz1"}));
    // Compared as text, so the order of the fields counts too.
    EXPECT_EQ(r.json["tasks"][1].dump(),
              R"({"name":"quiz1","meta":{"public":true},"url":"/我的课件/li/quiz1/index.html"})");
    EXPECT_EQ(browser().get("/api/teacher/tasks").status, 401);
    EXPECT_EQ(logged_in("boss", "pw-boss-1").get("/api/teacher/tasks").json["tasks"],
              Json::array());
}

TEST_F(TaskRoutesTest, MetaReadChecksInOrder) {
    write(root_ / "li" / "quiz1" / ".task.json", R"({"public": true})");
    Browser li = logged_in("li", "pw-li-123");
    Browser boss = logged_in("boss", "pw-boss-1", "10.0.0.2");
    EXPECT_EQ(li.get("/api/teacher/tasks/quiz1").json["meta"]["public"], true);
    // A task that does not exist has empty meta and is not an error.
    EXPECT_EQ(li.get("/api/teacher/tasks/ghost").json["meta"], Json::object());
    EXPECT_EQ(boss.get("/api/teacher/tasks/quiz1?teacher=li").json["meta"]["public"], true);
    struct Case {
        // A pointer, so that the rows share the browsers already logged in and the table does not
        // copy them.
        Browser* who;
        std::string target;
        int status;
        const char* message;
    };
    Browser anon = browser();
    // Each row fails one check further on. The login comes first, then the right to the named
    // teacher, then an administrator's duty to name one, then the path. %2F is a slash that
    // arrives inside a segment, so "..%2F.." can climb only after decoding and has to be checked
    // then.
    const Case cases[] = {
        {&anon, "/api/teacher/tasks/quiz1", 401, "未登录"},
        {&li, "/api/teacher/tasks/quiz1?teacher=boss", 403, "无权访问"},
        {&boss, "/api/teacher/tasks/quiz1?teacher=", 400, "根目录模式下需要明确指定教师"},
        {&li, "/api/teacher/tasks/..%2F..%2Fweb", 400, "无效的路径"},
        {&li, "/api/teacher/tasks/quiz1/..%2F..", 400, "无效的路径"},
        {&boss, "/api/teacher/tasks/quiz1?teacher=..", 400, "无效的路径"},
        {&boss, "/api/teacher/tasks/quiz1?teacher=a%2Fb", 400, "无效的路径"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        auto r = c.who->get(c.target);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.json["message"], c.message);
    }
}

TEST_F(TaskRoutesTest, MetaUpdateMergesAndRefuses) {
    write(root_ / "li" / "quiz1" / ".task.json", R"({"keep": 1, "public": false})");
    Browser li = logged_in("li", "pw-li-123");
    auto put = [](Browser& b, const std::string& target, const std::string& body) {
        return b.call("PUT", target, body, "application/json");
    };
    auto r =
        put(li, "/api/teacher/tasks/quiz1?teacher=li", R"({"public": true, "description": "d"})");
    EXPECT_EQ(r.json["message"], "更新成功");
    std::ifstream in(root_ / "li" / "quiz1" / ".task.json");
    // "keep" was not in the request and stays, "public" is replaced in its old place, and
    // "description" is added at the end.
    EXPECT_EQ(Json::parse(in).dump(), R"({"keep":1,"public":true,"description":"d"})");

    Browser anon = browser();
    struct Case {
        Browser* who;
        std::string target;
        std::string body;
        int status;
        const char* message;
    };
    // Unlike reading, updating needs the teacher in the query even for one's own task, and an
    // empty value counts as none. The body must be an object, so "[1]" is refused. "ghost" passes
    // these checks and fails at saving.
    const Case cases[] = {
        {&anon, "/api/teacher/tasks/quiz1?teacher=li", "{}", 401, "未登录"},
        {&li, "/api/teacher/tasks/quiz1", "{}", 403, "更新元数据必须指定教师"},
        {&li, "/api/teacher/tasks/quiz1?teacher=", "{}", 403, "更新元数据必须指定教师"},
        {&li, "/api/teacher/tasks/quiz1?teacher=boss", "{}", 403, "无权操作"},
        {&li, "/api/teacher/tasks/..%2F..?teacher=li", "{}", 400, "无效的路径"},
        {&li, "/api/teacher/tasks/quiz1?teacher=li", "[1]", 400, "请求数据必须是JSON对象"},
        {&li, "/api/teacher/tasks/ghost?teacher=li", "{}", 500, "保存失败"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target + " " + c.body);
        auto reply = put(*c.who, c.target, c.body);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.json["message"], c.message);
    }
    // The failed save must not have made the folder on the way.
    EXPECT_FALSE(stdfs::exists(root_ / "li" / "ghost"));
}

TEST_F(TaskRoutesTest, ConcurrentMetaUpdatesAllSurvive) {
    // The folder exists but has no .task.json, so the first update has to start from nothing.
    stdfs::create_directories(root_ / "li" / "quiz1");
    Browser li = logged_in("li", "pw-li-123");
    // One login is shared through its cookie, while each thread drives its own Browser.
    const std::string cookie = li.cookie();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            Browser b = browser();
            b.set_cookie(cookie);
            for (int i = 0; i < 10; ++i) {
                // Gives every update its own key: t = 0, i = 0 makes k0 and t = 3, i = 9 makes
                // k39, so no update overwrites another on purpose.
                const std::string key = "k" + std::to_string(t * 10 + i);
                auto r = b.call("PUT", "/api/teacher/tasks/quiz1?teacher=li",
                                Json({{key, i}}).dump(), "application/json");
                EXPECT_EQ(r.status, 200);
            }
        });
    }
    for (auto& th : threads) th.join();
    std::ifstream in(root_ / "li" / "quiz1" / ".task.json");
    // Each update reads the file, merges one key and writes it back. If two of them overlapped,
    // one key would be lost and fewer than 4 * 10 = 40 would remain.
    EXPECT_EQ(Json::parse(in).size(), 40u);
}

TEST_F(TaskRoutesTest, DeleteRemovesTheFolderButKeepsItsData) {
    three_records();
    write(root_ / "li" / "quiz1" / "index.html", "<p>x</p>");
    write(root_ / "li" / "uploads" / "quiz1" / "f.png", "png");
    Browser li = logged_in("li", "pw-li-123");
    // No teacher in the query: deletion takes the session's own folder.
    auto r = li.call("DELETE", "/api/teacher/tasks/quiz1", "");
    EXPECT_EQ(r.json["message"], "任务删除成功");
    EXPECT_FALSE(stdfs::exists(root_ / "li" / "quiz1"));
    // The records lie in data/quiz1 and not in quiz1 itself, so they outlive the task and can
    // still be read with the key.
    EXPECT_EQ(browser().get("/api/data/key-li-0001/quiz1/all").json["submissions"].size(), 3u);
    EXPECT_TRUE(stdfs::exists(root_ / "li" / "uploads" / "quiz1" / "f.png"));
}

TEST_F(TaskRoutesTest, DeleteRefusesReservedFoldersAndEverythingOutside) {
    three_records();
    write(root_ / "li" / "uploads" / "quiz1" / "f.png", "png");
    write(root_ / "li" / "notes.txt", "n");
    write(root_ / "boss" / "theirs" / "index.html", "x");
    stdfs::create_directories(root_ / "li" / "real");
    // A link inside li's folder that leads to another teacher's task. Its name looks like an
    // ordinary task, so a check on the name alone would let it through.
    stdfs::create_symlink(root_ / "boss" / "theirs", root_ / "li" / "link");
    Browser li = logged_in("li", "pw-li-123");
    for (const char* name : {"data", "uploads"}) {
        auto r = li.call("DELETE", std::string("/api/teacher/tasks/") + name, "");
        EXPECT_EQ(r.status, 403) << name;
        EXPECT_EQ(r.json["message"],
                  std::string("禁止删除系统保护文件夹“") + name + "”，您只能删除其中的文件");
    }
    // All get the same 404, whether the name is missing, a file, a link or a way out of the
    // folder. "real%2F.." decodes to a path that resolves to li's own folder, and "%2E%2E" is ".."
    // in encoded form.
    for (const char* name : {"ghost", "notes.txt", "..", ".", "..%2Fboss%2Ftheirs", "real%2F..",
                             "link", "a%5Cb", "%2E%2E"}) {
        auto r = li.call("DELETE", std::string("/api/teacher/tasks/") + name, "");
        EXPECT_EQ(r.status, 404) << name;
        EXPECT_EQ(r.json["message"], "任务不存在") << name;
    }
    EXPECT_EQ(browser().call("DELETE", "/api/teacher/tasks/real", "").status, 401);
    // Checked after all the attempts, since a refusal in the answer does not prove that nothing
    // was removed. The other teacher's index.html would be lost if the link had been followed.
    EXPECT_TRUE(stdfs::exists(root_ / "li" / "data" / "quiz1" / "a.json"));
    EXPECT_TRUE(stdfs::exists(root_ / "li" / "uploads" / "quiz1" / "f.png"));
    EXPECT_TRUE(stdfs::exists(root_ / "boss" / "theirs" / "index.html"));
    EXPECT_TRUE(stdfs::exists(root_ / "li" / "real"));
    EXPECT_TRUE(stdfs::exists(root_ / "li"));
}

}  // namespace
}  // namespace tv
