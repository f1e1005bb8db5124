// Delete, batch delete, folder creation and rename, through the application.
#include <gtest/gtest.h>

#include "workspace_fixture.hpp"

namespace tv::workspace {
namespace {

// Exercises delete, batch delete, folder creation and rename as HTTP requests, and checks both the
// answer and what is left on disk. Each test first lays out folders for li, and where needed for
// zhang and boss, then runs a table of refusals with their exact status and message, and ends with
// requests that succeed. The order of checks is part of what is tested, since one body can break
// several rules and only the first broken one is reported. An empty "teacher" selects the
// courseware root, which is open to the administrator alone.
class EditRoutesTest : public testing::WorkspaceFixture {
  protected:
    Reply del(Browser& b, const Json& body) {
        return call_json(b, "DELETE", "/api/teacher/files", body);
    }
    Reply batch(Browser& b, const Json& body) {
        return b.post_json("/api/teacher/files/batch-delete", body);
    }
};

// The cases follow the order of the checks: confirmation, right to the teacher folder, existence,
// base folder, protected name. z.txt does exist in zhang, yet the answer is 403, so the right is
// judged before the file is looked up.
TEST_F(EditRoutesTest, DeleteChecksInOrder) {
    put("li/a/b.txt");
    put("li/data/task/1.json");
    put("li/uploads/u.png");
    put("li/ai_website/i.html");
    put("li/sub/data/keep.txt");
    put("zhang/z.txt");
    Browser b = li();
    struct Case {
        Json body;
        int status;
        std::string message;
    };
    // "confirm" is judged by truthiness: "" and false are refused, while "yes" and 1 pass and
    // reach the later checks. "a/.." folds back to the base folder and is refused like an empty
    // path. "uploads/" shows that a trailing slash does not get round the protected name.
    const std::vector<Case> cases = {
        {{{"path", "../../etc"}}, 400, "请确认删除操作"},  // confirm first, even for bad paths
        {{{"path", "a"}, {"confirm", false}}, 400, "请确认删除操作"},
        {{{"path", "a"}, {"confirm", ""}}, 400, "请确认删除操作"},
        {{{"path", "a"}, {"confirm", true}, {"teacher", ""}}, 403, "无权操作根目录"},
        {{{"path", "a"}, {"confirm", true}, {"teacher", nullptr}}, 403, "无权操作根目录"},
        {{{"path", "z.txt"}, {"confirm", true}, {"teacher", "zhang"}}, 403, "无权操作其他教师目录"},
        {{{"path", "nope"}, {"confirm", true}}, 404, "路径不存在"},
        {{{"path", "../zhang/z.txt"}, {"confirm", true}}, 404, "路径不存在"},
        {{{"path", ""}, {"confirm", true}}, 400, "不能删除根目录"},
        {{{"confirm", true}}, 400, "不能删除根目录"},
        {{{"path", "a/.."}, {"confirm", true}}, 400, "不能删除根目录"},
        {{{"path", "data"}, {"confirm", "yes"}},
         403,
         "禁止删除系统保护文件夹“data”，您只能删除其中的文件"},
        {{{"path", "uploads/"}, {"confirm", 1}},
         403,
         "禁止删除系统保护文件夹“uploads”，您只能删除其中的文件"},
        {{{"path", "ai_website"}, {"confirm", true}},
         403,
         "禁止删除系统保护文件夹“ai_website”，您只能删除其中的文件"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body.dump());
        Reply r = del(b, c.body);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(message(r), c.message);
        EXPECT_EQ(r.json["success"], false);
    }
    EXPECT_TRUE(exists("li/data/task/1.json"));
    EXPECT_TRUE(exists("li"));

    // Protection covers the folder directly below the teacher's, not what it holds, so
    // data/task/1.json may go. "sub/data" may go too, because the name is protected only at that
    // level. "a" still holds a file, so deletion is recursive.
    for (const char* path : {"data/task/1.json", "sub/data", "a"}) {
        Reply r = del(b, {{"path", path}, {"confirm", true}});
        EXPECT_EQ(r.json, Json::parse(R"({"success": true, "message": "删除成功"})")) << path;
        EXPECT_FALSE(exists(std::string("li/") + path));
    }
    // Deleting the last file leaves its parent folder in place.
    EXPECT_TRUE(exists("li/data/task"));
}

TEST_F(EditRoutesTest, ProtectionHoldsInEveryTeacherFolder) {
    put("zhang/data/x.json");
    put("boss/data/y.json");
    Browser admin = boss();
    // Another teacher's answers are as protected as the administrator's own.
    EXPECT_EQ(del(admin, {{"path", "data"}, {"confirm", true}, {"teacher", "zhang"}}).status, 403);
    // From the root the protected folder is one level deeper, as "zhang/data", and must still be
    // recognised there.
    EXPECT_EQ(del(admin, {{"path", "zhang/data"}, {"confirm", true}, {"teacher", ""}}).status, 403);
    EXPECT_TRUE(exists("zhang/data/x.json"));
    EXPECT_EQ(del(admin, {{"path", "boss/data"}, {"confirm", true}, {"teacher", ""}}).status, 403);
    EXPECT_EQ(del(admin, {{"path", ""}, {"confirm", true}, {"teacher", ""}}).status, 400);
    EXPECT_TRUE(exists("boss/data/y.json"));
    // A whole teacher folder may be deleted from the root, even with a protected folder inside it.
    // This runs last since it removes zhang's data, which the check above relies on.
    EXPECT_EQ(del(admin, {{"path", "zhang"}, {"confirm", true}, {"teacher", ""}}).status, 200);
    EXPECT_FALSE(exists("zhang"));
}

TEST_F(EditRoutesTest, BatchDeleteCountsAndReports) {
    put("li/data/d.json");
    put("li/a.txt");
    put("li/f/g.txt");
    Browser b = li();
    // An empty list and a missing "paths" field get the same answer. Unlike the single delete,
    // this route is never sent a "confirm" here and still deletes.
    EXPECT_EQ(message(batch(b, {{"paths", Json::array()}})), "请选择要删除的路径");
    EXPECT_EQ(message(batch(b, Json::object())), "请选择要删除的路径");
    EXPECT_EQ(batch(b, {{"paths", {"a.txt"}}, {"teacher", "zhang"}}).status, 403);
    // The base folder refuses the whole request before anything goes.
    Reply base = batch(b, {{"paths", {"a.txt", "f/.."}}});
    EXPECT_EQ(base.status, 400);
    EXPECT_EQ(message(base), "不能删除根目录");
    EXPECT_TRUE(exists("li/a.txt"));

    // A path outside the folder is reported in the same words as one that does not exist, and the
    // error repeats the path as it was sent.
    Reply missing = batch(b, {{"paths", {"x", "../zhang"}}});
    EXPECT_EQ(missing.json, Json::parse(R"({"success": false, "successCount": 0,
                              "errors": ["x: 不存在", "../zhang: 不存在"]})"));
    // One removed path is enough for "success" to be true: three of four go here, and the fourth
    // appears only in "errors". In the request above none went, so it was false.
    Reply mixed = batch(b, {{"paths", {"data/d.json", "nope", "a.txt", "f"}}});
    EXPECT_EQ(mixed.json, Json::parse(R"({"success": true, "successCount": 3,
                                          "errors": ["nope: 不存在"]})"));
    EXPECT_TRUE(exists("li/data"));
    EXPECT_FALSE(exists("li/f"));
}

TEST_F(EditRoutesTest, CreateFolderWritesTheMetaInTeacherModeOnly) {
    Browser b = li();
    struct Case {
        Json body;
        int status;
        std::string message;
    };
    mkdir("li/taken");
    put("li/file.txt");
    // The first name consists of a space and U+3000, the ideographic space, and counts as empty
    // after trimming. ".." holds no separator but gets the separator message. An existing file
    // blocks a folder of the same name just as a folder does.
    const std::vector<Case> cases = {
        {{{"name", " \u3000"}}, 400, "文件夹名称不能为空"},
        {Json::object(), 400, "文件夹名称不能为空"},
        {{{"name", "x"}, {"teacher", ""}}, 403, "无权操作根目录"},
        {{{"name", "x"}, {"teacher", "zhang"}}, 403, "无权操作其他教师目录"},
        {{{"name", "x"}, {"path", "../zhang"}}, 400, "无效的路径"},
        {{{"name", "a/b"}}, 400, "名称不能包含路径分隔符"},
        {{{"name", "a\\b"}}, 400, "名称不能包含路径分隔符"},
        {{{"name", ".."}}, 400, "名称不能包含路径分隔符"},
        {{{"name", "taken"}}, 400, "文件夹已存在"},
        {{{"name", "file.txt"}}, 400, "文件夹已存在"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body.dump());
        Reply r = b.post_json("/api/teacher/folder", c.body);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(message(r), c.message);
    }

    // The blanks around the name must be trimmed, and "new/parent" does not exist yet, so the
    // missing parents are created as well.
    Reply made = b.post_json("/api/teacher/folder", {{"name", "  第一周 "},
                                                     {"path", "new/parent"},
                                                     {"template", "statistics"},
                                                     {"description", "说明"}});
    EXPECT_EQ(made.json, Json::parse(R"({"success": true, "message": "文件夹创建成功"})"));
    const stdfs::path folder = root() / "li" / "new" / "parent" / "第一周";
    ASSERT_TRUE(stdfs::is_directory(folder));
    EXPECT_EQ(stdfs::directory_iterator(folder)->path().filename(), ".task.json");
    const Json meta = *json::read_file(folder / ".task.json");
    // Reads the keys in stored order, so the comparison fixes their sequence and not only their
    // presence.
    std::vector<std::string> keys;
    for (auto it = meta.begin(); it != meta.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "createdAt", "public", "allowOtherTeachers",
                                              "allowPrivateStudents", "allowGlobalStudents",
                                              "creator", "template", "description", "goal"}));
    EXPECT_EQ(meta["name"], "第一周");
    EXPECT_EQ(meta["public"], false);
    EXPECT_EQ(meta["creator"], "li");
    EXPECT_EQ(meta["template"], "statistics");
    // The request sends no goal; it is filled in from the chosen template.
    EXPECT_EQ(meta["goal"], "对已有数据进行统计分析和可视化展示");
    EXPECT_EQ(meta["createdAt"].get<std::string>().size() >= 19, true);

    b.post_json("/api/teacher/folder", {{"name", "plain"}});
    const Json plain = *json::read_file(root() / "li" / "plain" / ".task.json");
    // Without a template the three fields are still written, as empty texts, so readers find them
    // in each folder created this way.
    EXPECT_EQ(plain["template"], "");
    EXPECT_EQ(plain["description"], "");
    EXPECT_EQ(plain["goal"], "");

    Browser admin = boss();
    EXPECT_EQ(admin.post_json("/api/teacher/folder", {{"name", "rooted"}, {"teacher", ""}}).status,
              200);
    EXPECT_TRUE(stdfs::is_directory(root() / "rooted"));
    // A folder created directly in the courseware root gets no meta file, whereas the one made
    // inside li does.
    EXPECT_FALSE(exists("rooted/.task.json"));
    EXPECT_EQ(
        admin.post_json("/api/teacher/folder", {{"name", "for-li"}, {"teacher", "li"}}).status,
        200);
    // The creator is the requester, not the owner of the folder it was made in.
    EXPECT_EQ(json::read_file(root() / "li" / "for-li" / ".task.json")->at("creator"), "boss");
}

TEST_F(EditRoutesTest, RenameKeepsTheMetaNameInStep) {
    meta("li/old", {{"name", "old"}, {"public", true}});
    put("li/other.txt");
    put("li/f.txt", "content");
    Browser b = li();
    struct Case {
        Json body;
        int status;
        std::string message;
    };
    // ".." passes the separator check, unlike in folder creation, and is refused because li/..
    // already exists. The path "." names the base folder itself, which must not be renamed.
    const std::vector<Case> cases = {
        {{{"path", "old"}}, 400, "缺少参数"},
        {{{"path", ""}, {"newName", "x"}}, 400, "缺少参数"},
        {{{"path", "old"}, {"newName", "x"}, {"teacher", "zhang"}}, 403, "无权操作其他教师目录"},
        {{{"path", "nope"}, {"newName", "x"}}, 404, "路径不存在"},
        {{{"path", "old"}, {"newName", "a/b"}}, 400, "名称不能包含路径分隔符"},
        {{{"path", "old"}, {"newName", "..\\x"}}, 400, "名称不能包含路径分隔符"},
        {{{"path", "old"}, {"newName", "other.txt"}}, 400, "目标名称已存在"},
        {{{"path", "old"}, {"newName", ".."}}, 400, "目标名称已存在"},
        {{{"path", "."}, {"newName", "li2"}}, 400, "无效的路径"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body.dump());
        Reply r = b.post_json("/api/teacher/rename", c.body);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(message(r), c.message);
    }
    EXPECT_TRUE(exists("li"));

    Reply r = b.post_json("/api/teacher/rename", {{"path", "old"}, {"newName", "新名字"}});
    EXPECT_EQ(r.json, Json::parse(R"({"success": true, "message": "重命名成功"})"));
    EXPECT_FALSE(exists("li/old"));
    // Comparing dumps checks that only "name" changed: "public" keeps its value, and the keys keep
    // their order.
    EXPECT_EQ(json::read_file(root() / "li" / "新名字" / ".task.json")->dump(),
              Json::parse(R"({"name": "新名字", "public": true})").dump());
    // A file has no meta to update, so only its name changes.
    EXPECT_EQ(b.post_json("/api/teacher/rename", {{"path", "f.txt"}, {"newName", "g.txt"}}).status,
              200);
    EXPECT_EQ(read("li/g.txt"), "content");

    // A meta file that does not parse stops the rename.
    put("li/broken/.task.json", "{oops");
    log::drain();
    Reply broken = b.post_json("/api/teacher/rename", {{"path", "broken"}, {"newName", "fixed"}});
    // The old folder must still be there after the failure, so an unreadable meta file does not
    // leave a rename half done.
    EXPECT_EQ(broken.status, 500);
    // Only the start of the message is compared, because the text after it depends on the error.
    // The log must carry the same prefix.
    EXPECT_EQ(message(broken).rfind("重命名失败: ", 0), 0u);
    EXPECT_NE(printed().find("重命名失败: "), std::string::npos);
    EXPECT_TRUE(exists("li/broken"));
}

}  // namespace
}  // namespace tv::workspace
