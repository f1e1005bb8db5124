// The page template endpoints and the read-only template lists.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "data_manager/shared_data.hpp"
#include "workspace_fixture.hpp"

namespace tv::workspace {
namespace {

// Exercises listing, creating, updating and deleting page templates over HTTP, plus the read-only
// prompt and assignment lists. Requests go through the routes, while page_templates_on_disk reads
// the stored file directly, so a test can tell a correct answer from a correct write. Some tests
// also change the shared data in the process itself, to reach states the routes would not produce.
// The counts rely on one shipped page template and one shipped prompt template being there from
// the start.
class TemplateRoutesTest : public testing::WorkspaceFixture {
  protected:
    // The base set-up must come first, since the line after it already uses services_.
    void SetUp() override {
        WorkspaceFixture::SetUp();
        (void)services_->data->shared.get_shared_data();  // as start-up does
    }
    stdfs::path page_file() const { return data::get_shared_data_file(paths_, "page_templates"); }
    // A missing or unreadable file becomes a null value, whose size is 0, so the size checks fail
    // plainly instead of throwing.
    Json page_templates_on_disk() const { return json::read_file(page_file()).value_or(Json()); }
};

TEST_F(TemplateRoutesTest, ListsNeedALoginAndAnswerTheShippedLists) {
    Browser anon = browser();
    // All three lists are read without a session, and the route is printed on failure to show
    // which one let the request through.
    for (const char* route :
         {"/api/page-templates", "/api/prompt-templates", "/api/assignment-templates"}) {
        const Reply r = anon.get(route);
        EXPECT_EQ(r.status, 401) << route;
        EXPECT_EQ(message(r), "未登录");
    }
    Browser t = li();
    EXPECT_EQ(t.get("/api/page-templates").json["pageTemplates"][0]["id"], "regular_001");
    EXPECT_EQ(t.get("/api/prompt-templates").json["promptTemplates"][0]["id"], "chinese_reading");
    const Reply a = t.get("/api/assignment-templates");
    EXPECT_EQ(a.json["success"], true);
    EXPECT_EQ(a.json["assignmentTemplates"][0]["id"], "math_homework");

    // A list the shared data lacks answers an empty array.
    Json shared = services_->data->shared.get_shared_data();
    // The erase touches only a local copy; the route sees the gap once update_shared_data has
    // taken the copy back.
    shared.erase("promptTemplates");
    services_->data->shared.update_shared_data(shared);
    EXPECT_EQ(t.get("/api/prompt-templates").json["promptTemplates"], Json::array());
}

TEST_F(TemplateRoutesTest, CreateDefaultsAndRefusals) {
    Browser admin = boss();
    Browser teacher = li();
    // Holds just the two required fields, so everything else in the created template must come
    // from defaults or from the session.
    const Json minimal = {{"name", "投票"}, {"content", "生成一个投票页面"}};

    // The body is complete, so the 403 can only come from the teacher's role.
    Reply r = call_json(teacher, "POST", "/api/page-templates", minimal);
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(message(r), "权限不足，仅管理员可创建模板");
    struct Missing {
        Json body;
        const char* message;
    };
    // An empty string counts as missing. The empty object lacks both fields but is answered with
    // "name", which fixes the order of the checks.
    for (const auto& m :
         {Missing{{{"name", "x"}}, "缺少字段 content"}, Missing{Json::object(), "缺少字段 name"},
          Missing{{{"name", ""}, {"content", "c"}}, "缺少字段 name"},
          Missing{{{"name", "x"}, {"content", ""}}, "缺少字段 content"}}) {
        r = call_json(admin, "POST", "/api/page-templates", m.body);
        EXPECT_EQ(r.status, 400) << m.body.dump();
        EXPECT_EQ(message(r), m.message);
    }
    // Still only the shipped template: none of the five refused requests wrote anything.
    EXPECT_EQ(page_templates_on_disk().size(), 1u);

    r = call_json(admin, "POST", "/api/page-templates", minimal);
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(message(r), "模板创建成功");
    const Json& t = r.json["template"];
    std::vector<std::string> keys;
    // Collects the keys in reply order, so the comparison covers the field order too.
    for (const auto& [k, v] : t.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "description", "subject", "difficulty",
                                              "category", "content", "creator", "createdAt",
                                              "updatedAt"}));
    // The id is eight characters long, and the next check limits them to lower-case hexadecimal
    // digits.
    EXPECT_EQ(t["id"].get<std::string>().size(), 8u);
    EXPECT_EQ(t["id"].get<std::string>().find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(t["description"], "");
    EXPECT_EQ(t["subject"], "");
    EXPECT_EQ(t["difficulty"], "中等");
    EXPECT_EQ(t["category"], "regular");
    // The request named no creator; the value is the account that is logged in.
    EXPECT_EQ(t["creator"], "boss");
    // A new template goes to the end of the list, and the stored entry equals the one in the
    // reply.
    EXPECT_EQ(page_templates_on_disk().back(), t);
}

TEST_F(TemplateRoutesTest, UpdateChangesOnlyWhatIsSent) {
    Browser admin = boss();
    // The subject is set to something other than its empty default, so an update that dropped or
    // reset it would show.
    const Json created = call_json(admin, "POST", "/api/page-templates",
                                   {{"name", "n"}, {"content", "c"}, {"subject", "数学"}})
                             .json["template"];
    const std::string id = created["id"];
    // Lets the clock move on. Without the pause, create and update could carry the same timestamp
    // and the updatedAt inequality below could fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));

    Browser teacher = li();
    Reply r = call_json(teacher, "PUT", "/api/page-templates/" + id, {{"content", "x"}});
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(message(r), "权限不足");
    r = call_json(admin, "PUT", "/api/page-templates/nothere", {{"content", "x"}});
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(message(r), "模板不存在");

    r = call_json(admin, "PUT", "/api/page-templates/" + id, {{"content", "新内容"}});
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(message(r), "模板更新成功");
    // Starts from the created template and replaces just the sent field and the new timestamp. The
    // comparison then proves that id, creator, createdAt and the other fields were left alone.
    Json expected = created;
    expected["content"] = "新内容";
    expected["updatedAt"] = r.json["template"]["updatedAt"];
    EXPECT_EQ(r.json["template"], expected);
    EXPECT_NE(r.json["template"]["updatedAt"], created["updatedAt"]);

    // The shipped template has no difficulty-free form; one without gets the defaults.
    Json shared = services_->data->shared.get_shared_data();
    // Put in through the shared data because creating it over HTTP would fill in the very fields
    // that have to be absent.
    shared["pageTemplates"].push_back({{"id", "bare"}, {"name", "b"}});
    services_->data->shared.update_shared_data(shared);
    r = call_json(admin, "PUT", "/api/page-templates/bare", {{"name", "b2"}});
    // The request sent only a name, yet the update also fills the absent difficulty and category.
    EXPECT_EQ(r.json["template"]["difficulty"], "中等");
    EXPECT_EQ(r.json["template"]["category"], "regular");
    EXPECT_EQ(r.json["template"]["name"], "b2");
}

TEST_F(TemplateRoutesTest, DeleteAndItsMissingCase) {
    Browser admin = boss();
    // Keeps the raw text, not the parsed list, so even a rewrite with different formatting after
    // the failed delete would be noticed.
    const std::string before = fs::read_file(page_file()).value_or("");
    Reply r = admin.call("DELETE", "/api/page-templates/nothere", "");
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(message(r), "模板不存在");
    EXPECT_EQ(fs::read_file(page_file()).value_or(""), before);
    Browser teacher = li();
    // The template exists, so this is a refusal by role; the administrator's delete below succeeds
    // because the entry is still there.
    EXPECT_EQ(teacher.call("DELETE", "/api/page-templates/regular_001", "").status, 403);

    r = admin.call("DELETE", "/api/page-templates/regular_001", "");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(message(r), "模板删除成功");
    // Removing the last template leaves an empty array, not null or a missing file.
    EXPECT_EQ(page_templates_on_disk(), Json::array());
}

// Page template changes racing changes of another shared list never undo each other.
TEST_F(TemplateRoutesTest, ConcurrentChangesKeepEveryTemplate) {
    constexpr int kEach = 15;
    // One login on the main thread; the threads share its session through the cookie.
    const std::string cookie = boss().cookie();
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([this, t, cookie] {
            // Each thread gets a Browser of its own and shares nothing but the cookie value.
            Browser admin = browser();
            admin.set_cookie(cookie);
            for (int i = 0; i < kEach; ++i)
                call_json(
                    admin, "POST", "/api/page-templates",
                    {{"name", std::to_string(t) + "/" + std::to_string(i)}, {"content", "c"}});
        });
    // The fourth thread skips HTTP and changes another list through the same shared data object,
    // so both kinds of change overlap.
    threads.emplace_back([this] {
        for (int i = 0; i < kEach; ++i)
            services_->data->shared.change_list("promptTemplates", [i](Json& list) {
                list.push_back({{"id", "p" + std::to_string(i)}});
                return true;
            });
    });
    for (auto& th : threads) th.join();
    // 1 shipped + 3 threads × 15 = 46. A change based on a stale copy of the list would lose
    // entries and lower the count.
    EXPECT_EQ(page_templates_on_disk().size(), 1u + 3 * kEach);
    const Json prompts =
        json::read_file(data::get_shared_data_file(paths_, "prompt_templates")).value_or(Json());
    // 1 shipped + 15 added = 16, so the page template writes did not put back an older prompt
    // list.
    EXPECT_EQ(prompts.size(), 1u + kEach);
    // The route must agree with the file, which shows that the data being served did not fall
    // behind the disk.
    EXPECT_EQ(li().get("/api/page-templates").json["pageTemplates"].size(), 1u + 3 * kEach);
}

}  // namespace
}  // namespace tv::workspace
