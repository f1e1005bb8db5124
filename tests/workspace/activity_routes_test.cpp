// Keeping pages tied to their activity: the rewrite after a folder rename and the copy of a
// page into another activity, with their refusals.
#include <gtest/gtest.h>

#include "workspace_fixture.hpp"

namespace tv::workspace {
namespace {

// Posts JSON to the two activity routes as a logged-in teacher or administrator, then checks both
// the reply and what is left on disk. The rename tests put the pages under the new folder name
// first, because the route works on a folder that has already been renamed and refuses when the
// new one is absent. The copy tests need the target folder to exist for the same kind of reason.
// The helpers return the Reply without judging it, so success and refusal tests share them, and
// kPage is the common input compared byte for byte.
class ActivityRoutesTest : public testing::WorkspaceFixture {
  protected:
    // Holds the id in the places a page can carry it: a JSON setting, a link and a hidden field.
    // The quiz10 link is the near miss, since its name begins with quiz1. Adjacent literals join
    // without a separator, so the page is one line, and expected texts must be built the same way.
    static constexpr const char* kPage =
        R"(<script>const CFG = {"teacher": "zhang", "activity_id": "quiz1"};</script>)"
        R"(<img src="/我的课件/zhang/quiz1/a.png"><a href="/我的课件/zhang/quiz10/">x</a>)"
        R"(<input type="hidden" name="activity_id" value="quiz1">)";

    Reply rename_update(Browser& b, const Json& body) {
        return call_json(b, "POST", "/api/teacher/update-activity-id", body);
    }
    Reply copy_adapt(Browser& b, const Json& body) {
        return call_json(b, "POST", "/api/teacher/copy-page-adapt", body);
    }
};

TEST_F(ActivityRoutesTest, RenameRewritesEveryPageBelowTheNewFolder) {
    // No quiz1 folder is created here: the page lies in quiz2 while its text still says quiz1,
    // which is the state just after a folder rename.
    put("zhang/quiz2/index.html", kPage);
    // The subfolder needs a recursive walk, and the upper-case extension needs a comparison that
    // ignores case.
    put("zhang/quiz2/sub/deep.HTML", kPage);
    // Same text under another extension, so it must stay as it is and stay out of the count.
    put("zhang/quiz2/notes.txt", kPage);
    // An HTML file without the old id. Four files lie below quiz2, but the message counts 2, so a
    // page that needs no change is not counted as updated.
    put("zhang/quiz2/plain.html", "<p>nothing to change</p>");
    put("zhang/quiz10/index.html", kPage);
    Browser z = zhang();
    const Reply r = rename_update(z, {{"oldPath", "quiz1"}, {"newName", "quiz2"}});
    ASSERT_EQ(r.status, 200) << r.json.dump();
    EXPECT_EQ(message(r), "已更新 2 个 HTML 文件的活动ID");
    // Three uses of quiz1 become quiz2 while the quiz10 link stays. A plain text replacement of
    // quiz1 would turn that link into quiz20, so the match has to end at the end of the name.
    const std::string expected =
        R"(<script>const CFG = {"teacher": "zhang", "activity_id": "quiz2"};</script>)"
        R"(<img src="/我的课件/zhang/quiz2/a.png"><a href="/我的课件/zhang/quiz10/">x</a>)"
        R"(<input type="hidden" name="activity_id" value="quiz2">)";
    EXPECT_EQ(read("zhang/quiz2/index.html"), expected);
    EXPECT_EQ(read("zhang/quiz2/sub/deep.HTML"), expected);
    EXPECT_EQ(read("zhang/quiz2/notes.txt"), kPage);
    EXPECT_EQ(read("zhang/quiz10/index.html"), kPage);
}

TEST_F(ActivityRoutesTest, RenameRefusals) {
    // With quiz2 present, the rows that use it as the new name cannot be refused merely because
    // the new folder is missing.
    mkdir("zhang/quiz2");
    // The folder of the other teacher exists, so the refusals that name it come from the access
    // rules and not from absence.
    mkdir("li/a");
    Browser z = zhang();
    struct Case {
        Json body;
        int status;
        const char* message;
    };
    // zhang/quiz1 does not exist, yet no row naming it gets the 404: that answer is for paths
    // outside the teacher's folder, as with "../li/a". An empty teacher means root mode and gives
    // a teacher 403, even for a path into the own folder. The name rows are refused for their
    // separators or dots before the missing new folder is reported, which happens only for quiz9.
    const Case cases[] = {
        {{{"newName", "quiz2"}}, 400, "缺少参数"},
        {{{"oldPath", "quiz1"}, {"newName", ""}}, 400, "缺少参数"},
        {{{"oldPath", "a"}, {"newName", "b"}, {"teacher", "li"}}, 403, "无权操作其他教师目录"},
        {{{"oldPath", "zhang/a"}, {"newName", "b"}, {"teacher", ""}}, 403, "无权操作其他教师目录"},
        {{{"oldPath", "../li/a"}, {"newName", "b"}}, 404, "原文件夹不存在"},
        {{{"oldPath", "quiz1"}, {"newName", "x/y"}}, 400, "名称不能包含路径分隔符"},
        {{{"oldPath", "quiz1"}, {"newName", "x\\y"}}, 400, "名称不能包含路径分隔符"},
        {{{"oldPath", "quiz1"}, {"newName", ".."}}, 400, "名称不能包含路径分隔符"},
        {{{"oldPath", "quiz1"}, {"newName", "quiz9"}}, 400, "新文件夹不存在，请先完成重命名"},
        {{{"oldPath", "."}, {"newName", "quiz2"}}, 400, "无效的路径"},
        {{{"oldPath", "/"}, {"newName", "quiz2"}}, 404, "原文件夹不存在"},
        {{{"oldPath", 5}, {"newName", "quiz2"}}, 400, "无效的请求数据"},
    };
    for (const auto& c : cases) {
        const Reply r = rename_update(z, c.body);
        EXPECT_EQ(r.status, c.status) << c.body.dump();
        EXPECT_EQ(message(r), c.message) << c.body.dump();
    }
    // The body also lacks newName, which would give 400 after a login, so the 401 shows that the
    // session is checked before the parameters.
    EXPECT_EQ(browser().post_json("/api/teacher/update-activity-id", {{"oldPath", "a"}}).status,
              401);
}

TEST_F(ActivityRoutesTest, AdministratorsRewriteForTheFolderOwner) {
    put("zhang/quiz2/index.html", kPage);
    Browser admin = boss();
    // The links in kPage contain zhang, so the rewrite has to look for the named teacher's folder
    // and not for that of the logged-in administrator.
    Reply r =
        rename_update(admin, {{"oldPath", "quiz1"}, {"newName", "quiz2"}, {"teacher", "zhang"}});
    EXPECT_EQ(message(r), "已更新 1 个 HTML 文件的活动ID");
    // In root mode the owner is the first segment of the path.
    put("zhang/q4/index.html", R"(/我的课件/zhang/q3/ "activity_id": "q3")");
    // oldPath carries the owner here but newName is a bare folder name: zhang/q3 and q4 give
    // zhang/q4. The id inside the page is still "q3", without the owner in front.
    r = rename_update(admin, {{"oldPath", "zhang/q3"}, {"newName", "q4"}, {"teacher", ""}});
    EXPECT_EQ(message(r), "已更新 1 个 HTML 文件的活动ID");
    EXPECT_EQ(read("zhang/q4/index.html"), R"(/我的课件/zhang/q4/ "activity_id": "q4")");
}

TEST_F(ActivityRoutesTest, AFileThatCannotBeRewrittenIsLoggedAndSkipped) {
    put("zhang/quiz2/a.html", kPage);
    // The bytes ff and fe never occur in UTF-8. The page also contains the old id, so it is a real
    // candidate that fails and not one that is skipped for having nothing to change.
    put("zhang/quiz2/bad.html", std::string("\"activity_id\": \"quiz1\" \xff\xfe"));
    // A link to a page elsewhere is never followed.
    put("li/secret.html", kPage);
    // The link has an HTML name and its target holds the old id, so nothing but its being a link
    // keeps it out of the rewrite.
    stdfs::create_symlink(root() / "li/secret.html", root() / "zhang/quiz2/link.html");
    printed();
    Browser z = zhang();
    const Reply r = rename_update(z, {{"oldPath", "quiz1"}, {"newName", "quiz2"}});
    // Only a.html counts. One bad page neither ends the walk nor turns the answer into an error.
    EXPECT_EQ(message(r), "已更新 1 个 HTML 文件的活动ID");
    EXPECT_NE(printed().find("⚠️ 更新文件 "), std::string::npos);
    EXPECT_EQ(read("li/secret.html"), kPage);
}

TEST_F(ActivityRoutesTest, MovingTheAnswersAlongKeepsThemWithTheActivity) {
    put("zhang/quiz2/index.html", kPage);
    // The old id stands in activity_id, in task_name and inside the file address, and each must
    // follow the rename. The answer field has nothing to do with it and must come through
    // unchanged.
    const Json record = {
        {"teacher", "zhang"},
        {"activity_id", "quiz1"},
        {"student_id", "S1"},
        {"task_name", "quiz1"},
        {"_server_timestamp", "2026-01-01T08:00:00"},
        {"_files", {{{"saved_name", "p.png"}, {"url", "/我的课件/zhang/uploads/quiz1/p.png"}}}},
        {"answer", "B"}};
    // Answers and uploads lie beside the activity folder, under data and uploads, so renaming the
    // folder alone leaves them behind under the old id.
    put("zhang/data/quiz1/r1.json", record.dump());
    put("zhang/uploads/quiz1/p.png", "PNG");
    Browser z = zhang();
    Reply r = rename_update(z, {{"oldPath", "quiz1"}, {"newName", "quiz2"}, {"moveAnswers", true}});
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.json["answersMoved"], true);
    // The answers are moved and not copied, so the old folder must be gone.
    EXPECT_FALSE(exists("zhang/data/quiz1"));
    EXPECT_EQ(read("zhang/uploads/quiz2/p.png"), "PNG");
    const Json moved = Json::parse(read("zhang/data/quiz2/r1.json"));
    EXPECT_EQ(moved["activity_id"], "quiz2");
    EXPECT_EQ(moved["task_name"], "quiz2");
    EXPECT_EQ(moved["_files"][0]["url"], "/我的课件/zhang/uploads/quiz2/p.png");
    EXPECT_EQ(moved["answer"], "B");

    // The listing of the new activity shows the moved answer.
    r = z.get("/api/submissions?teacher=zhang&activity_id=quiz2");
    // The move is complete only if the submissions route finds the record by its new id.
    ASSERT_EQ(r.json["submissions"].size(), 1u) << r.json.dump();

    // Answers already under the new name are never mixed in or replaced.
    put("zhang/data/quiz1/r2.json", record.dump());
    // The page folder must exist, or the request would be refused before the answers are
    // considered.
    put("zhang/quiz3/index.html", kPage);
    // One file is enough to make the new name taken, even though its name differs from r2.json and
    // nothing would be overwritten.
    put("zhang/data/quiz3/keep.json", "{}");
    r = rename_update(z, {{"oldPath", "quiz1"}, {"newName", "quiz3"}, {"moveAnswers", true}});
    EXPECT_EQ(r.json["answersMoved"], false);
    EXPECT_TRUE(exists("zhang/data/quiz1/r2.json"));
    EXPECT_FALSE(exists("zhang/data/quiz3/r2.json"));
}

TEST_F(ActivityRoutesTest, CopyAdaptsAndNumbersTheCopies) {
    // The added field names li although the page belongs to zhang, so the copy has to set the
    // teacher as well as the activity.
    put("zhang/quiz1/index.html", kPage + std::string(R"( <input name="teacher" value="li">)"));
    mkdir("zhang/quiz3");
    Browser z = zhang();
    Reply r = copy_adapt(z, {{"sourcePath", "quiz1/index.html"}, {"targetFolder", "quiz3"}});
    ASSERT_EQ(r.status, 200) << r.json.dump();
    EXPECT_EQ(message(r), "复制并适配成功");
    EXPECT_EQ(r.json["newFile"], "index.html");
    // The trailing slash means the same folder. index.html is taken by the first copy, so the
    // second becomes index_1.html and both remain.
    r = copy_adapt(z, {{"sourcePath", "quiz1/index.html"}, {"targetFolder", "quiz3/"}});
    EXPECT_EQ(r.json["newFile"], "index_1.html");
    // Unlike the rename, the copy also turns the quiz10 link into quiz3: links into the teacher's
    // other activities are pointed at the target too.
    const std::string expected =
        R"(<script>const CFG = {"teacher": "zhang", "activity_id": "quiz3"};</script>)"
        R"(<img src="/我的课件/zhang/quiz3/a.png"><a href="/我的课件/zhang/quiz3/">x</a>)"
        R"(<input type="hidden" name="activity_id" value="quiz3"> <input name="teacher" value="zhang">)";
    EXPECT_EQ(read("zhang/quiz3/index.html"), expected);
    EXPECT_EQ(read("zhang/quiz3/index_1.html"), expected);
    // The source page must not take on the target's id.
    EXPECT_EQ(read("zhang/quiz1/index.html").find("quiz3"), std::string::npos);
}

TEST_F(ActivityRoutesTest, CopyRefusals) {
    put("zhang/quiz1/index.html", kPage);
    // The file exists and passes the path checks, so it fails only when its text is read, which
    // gives 500 instead of 404.
    put("zhang/quiz1/bad.html", "\xff");
    mkdir("zhang/quiz3");
    put("li/x/p.html", kPage);
    Browser z = zhang();
    struct Case {
        Json body;
        int status;
        std::string message;
    };
    // The rows reaching into li name a page and a folder that do exist, so their 404 hides what
    // lies outside the own folder. A source that is a folder counts as missing, because only a
    // file can be copied.
    const Case cases[] = {
        {{{"sourcePath", "quiz1/index.html"}}, 400, "缺少参数"},
        {{{"sourcePath", "quiz1/index.html"}, {"targetFolder", "x"}, {"teacher", "li"}},
         403,
         "无权操作其他教师目录"},
        {{{"sourcePath", "quiz1/none.html"}, {"targetFolder", "quiz3"}}, 404, "源文件不存在"},
        {{{"sourcePath", "quiz1"}, {"targetFolder", "quiz3"}}, 404, "源文件不存在"},
        {{{"sourcePath", "../li/x/p.html"}, {"targetFolder", "quiz3"}}, 404, "源文件不存在"},
        {{{"sourcePath", "quiz1/index.html"}, {"targetFolder", "none"}},
         404,
         "目标任务文件夹不存在"},
        {{{"sourcePath", "quiz1/index.html"}, {"targetFolder", "../li/x"}},
         404,
         "目标任务文件夹不存在"},
        {{{"sourcePath", "quiz1/bad.html"}, {"targetFolder", "quiz3"}},
         500,
         "读取源文件失败: 文件不是有效的 UTF-8 文本"},
    };
    for (const auto& c : cases) {
        const Reply r = copy_adapt(z, c.body);
        EXPECT_EQ(r.status, c.status) << c.body.dump();
        EXPECT_EQ(message(r), c.message) << c.body.dump();
    }
    // quiz3 is the valid target of several refused rows and li/x the target of an escaping one.
    // Neither may hold a copy afterwards.
    EXPECT_FALSE(exists("zhang/quiz3/index.html"));
    EXPECT_FALSE(exists("li/x/index.html"));
}

}  // namespace
}  // namespace tv::workspace
