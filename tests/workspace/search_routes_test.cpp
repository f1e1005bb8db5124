// Name search over a folder tree.
#include <gtest/gtest.h>

#include "workspace_fixture.hpp"

namespace tv::workspace {
namespace {

// Sends keyword searches to the teacher search route and checks refusals, hit order, entry fields
// and matching rules. Tests lay out a small tree through the fixture, log in, send a query, and
// compare the paths that paths_of pulls from the reply in reply order. Teacher folders start out
// absent, because the fixture removes them, so a test that creates no files searches a folder that
// does not exist.
class SearchRoutesTest : public testing::WorkspaceFixture {
  protected:
    static std::vector<std::string> paths_of(const Reply& r) {
        std::vector<std::string> out;
        for (const auto& e : r.json["results"]) out.push_back(e["path"]);
        return out;
    }
};

TEST_F(SearchRoutesTest, RefusalsInOrder) {
    Browser b = li();
    EXPECT_EQ(message(b.get("/api/teacher/search")), "请输入搜索关键词");
    // The keyword decodes to a plain space and an ideographic space, so trimming leaves nothing.
    // The empty teacher would be refused too, but the keyword check answers first with 400.
    EXPECT_EQ(b.get("/api/teacher/search?keyword=%20%E3%80%80&teacher=").status, 400);
    EXPECT_EQ(message(b.get("/api/teacher/search?keyword=a&teacher=")), "无权搜索根目录");
    EXPECT_EQ(message(b.get("/api/teacher/search?keyword=a&teacher=zhang")),
              "无权搜索其他教师目录");
    Reply missing = b.get("/api/teacher/search?keyword=a&path=nope");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(message(missing), "当前目录不存在");
    EXPECT_EQ(b.get("/api/teacher/search?keyword=a&path=..").status, 404);
    // The whole teacher folder, before it exists.
    Reply all = b.get("/api/teacher/search?keyword=a&scope=all&path=nope");
    // With scope=all the bad path is not looked at, and a teacher folder that does not exist yet
    // gives an empty success instead of a 404.
    EXPECT_EQ(all.json, Json::parse(R"({"success": true, "results": []})"));
}

TEST_F(SearchRoutesTest, WalkOrderAndEntries) {
    // One folder and one file per level, so the order does not hang on the listing order.
    put("li/k.txt", "12345");
    put("li/k1/k1.txt");
    put("li/k1/k2/k2.txt");
    put("li/other.md");
    Browser b = li();
    Reply r = b.get("/api/teacher/search?keyword=%20K%20");
    ASSERT_EQ(r.status, 200);
    // The keyword is trimmed and lower-cased to "k". Each level gives its folder before its file,
    // and deeper levels follow.
    EXPECT_EQ(paths_of(r),
              (std::vector<std::string>{"k1", "k.txt", "k1/k2", "k1/k1.txt", "k1/k2/k2.txt"}));
    const Json& file = r.json["results"][1];
    std::vector<std::string> keys;
    // Walking the keys checks their order as well as their presence, so reordering the fields in
    // the route breaks this test.
    for (auto it = file.begin(); it != file.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys,
              (std::vector<std::string>{"name", "type", "path", "full_path", "size", "modified"}));
    EXPECT_EQ(file["name"], "k.txt");
    EXPECT_EQ(file["type"], "file");
    EXPECT_EQ(file["size"], 5);
    EXPECT_EQ(file["full_path"], (root() / "li" / "k.txt").string());
    EXPECT_EQ(r.json["results"][0]["type"], "dir");
    EXPECT_EQ(r.json["results"][0]["size"], 0);

    Reply current = b.get("/api/teacher/search?keyword=k&path=k1");
    // Paths are relative to the folder searched: what was "k1/k2" above is "k2" here.
    EXPECT_EQ(paths_of(current), (std::vector<std::string>{"k2", "k1.txt", "k2/k2.txt"}));
    // scope "all" ignores the path.
    EXPECT_EQ(paths_of(b.get("/api/teacher/search?keyword=k2&scope=all&path=k1")),
              (std::vector<std::string>{"k1/k2", "k1/k2/k2.txt"}));
}

TEST_F(SearchRoutesTest, CaseFoldingAndHiddenNames) {
    put("li/a/.task.json", "{}");
    put("li/b/.task.json", "{}");
    put("li/ÄRGER.txt");
    put("li/数学作业.html");
    Browser b = li();
    // Folders a and b do not match themselves; the two hits are the dot files inside them.
    EXPECT_EQ(b.get("/api/teacher/search?keyword=TASK").json["results"].size(), 2u);
    // The keyword is a lower-case "ä" and the file name has the capital, so folding must reach
    // beyond ASCII.
    EXPECT_EQ(paths_of(b.get("/api/teacher/search?keyword=%C3%A4rger")),
              std::vector<std::string>{"ÄRGER.txt"});
    EXPECT_EQ(paths_of(b.get("/api/teacher/search?keyword=%E4%BD%9C%E4%B8%9A")),
              std::vector<std::string>{"数学作业.html"});
    EXPECT_TRUE(b.get("/api/teacher/search?keyword=.*").json["results"].empty());  // no patterns
}

TEST_F(SearchRoutesTest, AdministratorSearchesTheRootOrOneTeacher) {
    put("li/note.txt");
    put("zhang/note.txt");
    Browser admin = boss();
    EXPECT_EQ(paths_of(admin.get("/api/teacher/search?keyword=note&scope=all&teacher=zhang")),
              std::vector<std::string>{"note.txt"});
    // An empty teacher means the courseware root, so each path now starts with the teacher's
    // folder. Sibling order is not fixed, hence the sort.
    auto rooted = paths_of(admin.get("/api/teacher/search?keyword=note&scope=all&teacher="));
    std::sort(rooted.begin(), rooted.end());
    EXPECT_EQ(rooted, (std::vector<std::string>{"li/note.txt", "zhang/note.txt"}));
    // Leaving teacher out is not the same as sending it empty: the search falls back to the
    // administrator's own folder, which holds nothing here.
    EXPECT_TRUE(admin.get("/api/teacher/search?keyword=note&scope=all").json["results"].empty());
}

}  // namespace
}  // namespace tv::workspace
