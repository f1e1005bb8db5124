// The students' answers ("data"), their files ("uploads") and the generated site
// ("ai_website") of a teacher folder survive every operation that removes or replaces a
// folder: delete, batch delete, move, rename, extraction and copy.
#include <gtest/gtest.h>

#include "workspace/protected_folders.hpp"
#include "workspace_fixture.hpp"
#include "zip_support.hpp"

namespace tv::workspace {
namespace {

using testing::make_zip;

// Sends removing and replacing requests through the HTTP routes as a teacher and as the admin,
// then reads the disk to see what survived. SetUp gives li and zhang the same three protected
// folders with known contents, and expect_untouched reads them back after a refusal. The route
// tests also compare the reply text with refusal(), so status, message and disk state are checked
// together. The last test in the file needs no fixture, because it asks is_protected_place
// directly.
class ProtectedFoldersTest : public testing::WorkspaceFixture {
  protected:
    // The base SetUp runs first because put and mkdir need the workspace it prepares. li/dest is
    // an ordinary folder that serves as a move target and as an innocent member of a batch.
    void SetUp() override {
        WorkspaceFixture::SetUp();
        for (const char* t : {"li", "zhang"}) {
            put(std::string(t) + "/data/task/1.json", "answer");
            put(std::string(t) + "/uploads/task/1.png", "picture");
            put(std::string(t) + "/ai_website/index.html", "site");
        }
        mkdir("li/dest");
    }
    // Everything that must stay, read back.
    void expect_untouched() {
        for (const char* t : {"li", "zhang"}) {
            const std::string base = t;
            EXPECT_EQ(read(base + "/data/task/1.json"), "answer") << t;
            EXPECT_EQ(read(base + "/uploads/task/1.png"), "picture") << t;
            EXPECT_EQ(read(base + "/ai_website/index.html"), "site") << t;
        }
        // These two paths are where a wrongly accepted move or rename in these tests would land. A
        // test that creates li/dest/data on purpose therefore has to call this helper before doing
        // so.
        EXPECT_FALSE(exists("li/dest/data"));
        EXPECT_FALSE(exists("li/renamed"));
    }
    // The message carries the bare folder name, not the path that was sent: "uploads/" and
    // "dest/../ai_website" are reported as "uploads" and "ai_website".
    static std::string refusal(const std::string& name) {
        return "禁止删除系统保护文件夹“" + name + "”，您只能删除其中的文件";
    }
};

TEST_F(ProtectedFoldersTest, EveryRemovingPathRefusesWithTheDeleteMessage) {
    Browser teacher = li();
    Browser admin = boss();
    // One request and the folder name its refusal must mention. An empty "teacher" in the body
    // selects root mode, where paths begin with the teacher's folder, as in "zhang/uploads".
    struct Case {
        std::string what;
        Browser* who;
        std::string method, target;
        Json body;
        std::string name;
    };
    const std::vector<Case> cases = {
        {"delete",
         &teacher,
         "DELETE",
         "/api/teacher/files",
         {{"path", "data"}, {"confirm", true}},
         "data"},
        {"batch",
         &teacher,
         "POST",
         "/api/teacher/files/batch-delete",
         {{"paths", {"data"}}},
         "data"},
        {"batch, second of two",
         &teacher,
         "POST",
         "/api/teacher/files/batch-delete",
         {{"paths", {"dest", "uploads/"}}},
         "uploads"},
        {"batch, by a detour",
         &teacher,
         "POST",
         "/api/teacher/files/batch-delete",
         {{"paths", {"dest/../ai_website"}}},
         "ai_website"},
        {"batch, another teacher's",
         &admin,
         "POST",
         "/api/teacher/files/batch-delete",
         {{"paths", {"data"}}, {"teacher", "zhang"}},
         "data"},
        {"batch, root mode",
         &admin,
         "POST",
         "/api/teacher/files/batch-delete",
         {{"paths", {"zhang/uploads"}}, {"teacher", ""}},
         "uploads"},
        {"rename",
         &teacher,
         "POST",
         "/api/teacher/rename",
         {{"path", "data"}, {"newName", "renamed"}},
         "data"},
        {"rename, root mode",
         &admin,
         "POST",
         "/api/teacher/rename",
         {{"path", "li/uploads"}, {"newName", "renamed"}, {"teacher", ""}},
         "uploads"},
    };
    // The cases share one tree, which works only because every request must be refused. Checking
    // the disk inside the loop ties any damage to the case named by the trace.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Reply r = c.who->call(c.method, c.target, c.body.dump(), "application/json");
        EXPECT_EQ(r.status, 403);
        EXPECT_EQ(message(r), refusal(c.name));
        EXPECT_EQ(r.json["success"], false);
        expect_untouched();
    }
    // The batch is refused whole: the other path named with it is still there.
    EXPECT_TRUE(exists("li/dest"));
}

TEST_F(ProtectedFoldersTest, MoveLeavesProtectedFoldersInPlace) {
    put("li/f.txt");
    Browser b = li();
    // A move is judged per item, unlike a batch delete: the reply is 200, f.txt is moved, and the
    // two protected folders around it each get their own refusal, in the order sent.
    Reply r = b.post_json("/api/teacher/move",
                          {{"sourcePaths", {"data", "f.txt", "uploads"}}, {"destPath", "dest"}});
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.json["results"],
              Json::array({
                  {{"path", "data"}, {"success", false}, {"message", refusal("data")}},
                  {{"path", "f.txt"}, {"success", true}, {"dest", "f.txt"}},
                  {{"path", "uploads"}, {"success", false}, {"message", refusal("uploads")}},
              }));
    Browser admin = boss();
    // In root mode both the source and the destination are relative to the root, so this would
    // carry zhang's answers into li's folder. The admin gets the same refusal as a teacher.
    Reply root = admin.post_json(
        "/api/teacher/move",
        {{"sourcePaths", {"zhang/data"}}, {"destPath", "li/dest"}, {"teacher", ""}});
    EXPECT_EQ(root.json["results"][0]["message"], refusal("data"));
    expect_untouched();
}

TEST_F(ProtectedFoldersTest, ContentsStayTheTeachersToManage) {
    put("li/dest/data/keep.txt");  // a "data" deeper down is an ordinary folder
    Browser b = li();
    // Protection covers the folder itself and not what is in it: data/task goes, while the emptied
    // data folder has to remain.
    EXPECT_EQ(b.post_json("/api/teacher/files/batch-delete", {{"paths", {"data/task"}}})
                  .json["successCount"],
              1);
    EXPECT_FALSE(exists("li/data/task"));
    EXPECT_TRUE(exists("li/data"));
    EXPECT_EQ(
        b.post_json("/api/teacher/rename", {{"path", "uploads/task"}, {"newName", "t2"}}).status,
        200);
    EXPECT_EQ(b.post_json("/api/teacher/files/batch-delete", {{"paths", {"dest/data"}}})
                  .json["successCount"],
              1);
    // A file that merely has the name is no folder of the system.
    put("zhang/x/data");
    // zhang is asked here because the file x/data lies in that teacher's folder; paths without a
    // "teacher" field are relative to the caller's own.
    Browser z = zhang();
    EXPECT_EQ(z.post_json("/api/teacher/files/batch-delete", {{"paths", {"x/data"}}})
                  .json["successCount"],
              1);
}

TEST_F(ProtectedFoldersTest, CopyAndMoveIntoATeacherFolderNeverReplaceThem) {
    put("li/dest/data/other.json", "foreign");
    Browser b = li();
    // "." is li's own folder, where data already exists, so the copy gets the first free suffix
    // instead of merging into it.
    Reply copied =
        b.post_json("/api/teacher/copy", {{"sourcePaths", {"dest/data"}}, {"destPath", "."}});
    EXPECT_EQ(copied.json["results"][0]["dest"], "data_1");
    // The copy left dest/data in place, so it can still be moved. By now data and data_1 are both
    // taken, which gives data_2.
    Reply moved =
        b.post_json("/api/teacher/move", {{"sourcePaths", {"dest/data"}}, {"destPath", "."}});
    EXPECT_EQ(moved.json["results"][0]["dest"], "data_2");
    EXPECT_EQ(read("li/data/task/1.json"), "answer");
    EXPECT_FALSE(exists("li/data/other.json"));
}

TEST_F(ProtectedFoldersTest, ExtractionNeverWritesOverThem) {
    Browser b = li();
    // The harmless readme.txt comes first in the archive, so an extraction that checked entries
    // one by one while writing would leave it behind.
    ASSERT_TRUE(make_zip(root() / "li" / "over.zip",
                         {{"readme.txt", "r"}, {"data/task/1.json", "forged"}}));
    Reply r = b.post_json("/api/teacher/extract", {{"zipPath", "over.zip"}});
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(message(r), refusal("data"));
    EXPECT_FALSE(exists("li/readme.txt"));  // refused before anything is written

    // Here the entry is a plain file named like the folder, with nothing beneath it; the name
    // alone must be enough for a refusal.
    ASSERT_TRUE(
        make_zip(root() / "li" / "file.zip", {{"uploads", "a file in the folder's place"}}));
    EXPECT_EQ(message(b.post_json("/api/teacher/extract", {{"zipPath", "file.zip"}})),
              refusal("uploads"));
    Browser admin = boss();
    // With both targetPath and teacher empty the archive unpacks at the root, so the entry's own
    // path leads into zhang's protected folder.
    ASSERT_TRUE(make_zip(root() / "boss.zip", {{"zhang/ai_website/index.html", "x"}}));
    mkdir("boss");
    stdfs::rename(root() / "boss.zip", root() / "boss" / "boss.zip");
    EXPECT_EQ(message(admin.post_json(
                  "/api/teacher/extract",
                  {{"zipPath", "boss/boss.zip"}, {"targetPath", ""}, {"teacher", ""}})),
              refusal("ai_website"));
    // This has to come before the extraction into dest below, which creates li/dest/data
    // legitimately.
    expect_untouched();

    // Inside the folder, or in an ordinary folder, extraction works as before.
    ASSERT_TRUE(make_zip(root() / "li" / "in.zip", {{"2.json", "two"}, {"data/x.txt", "x"}}));
    // Unpacked here, the entry data/x.txt becomes data/task/data/x.txt, too deep to count as a
    // protected place.
    EXPECT_EQ(
        b.post_json("/api/teacher/extract", {{"zipPath", "in.zip"}, {"targetPath", "data/task"}})
            .status,
        200);
    EXPECT_EQ(read("li/data/task/2.json"), "two");
    EXPECT_EQ(
        b.post_json("/api/teacher/extract", {{"zipPath", "in.zip"}, {"targetPath", "dest"}}).status,
        200);
    EXPECT_EQ(read("li/dest/data/x.txt"), "x");
}

TEST(ProtectedPlace, OnlyDirectlyInATeacherFolder) {
    // The program folder is not expected to exist, so the verdicts have to follow from the shape
    // of the path alone.
    const Paths paths = Paths::for_program_folder("/tmp/tv-no-such-program-folder");
    const stdfs::path root = paths.template_folder();
    EXPECT_TRUE(is_protected_place(paths, root / "li" / "data"));
    EXPECT_TRUE(is_protected_place(paths, root / "li" / "uploads"));
    EXPECT_TRUE(is_protected_place(paths, root / "li" / "ai_website"));
    // The comparison is case-sensitive.
    EXPECT_FALSE(is_protected_place(paths, root / "li" / "Data"));
    // One level too high: directly under the root, "data" stands where a teacher's folder would.
    EXPECT_FALSE(is_protected_place(paths, root / "data"));
    EXPECT_FALSE(is_protected_place(paths, root / "li" / "x" / "data"));
    EXPECT_FALSE(is_protected_place(paths, stdfs::path("/data")));
}

}  // namespace
}  // namespace tv::workspace
