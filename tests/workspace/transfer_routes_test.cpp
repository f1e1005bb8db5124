// Upload, move and copy, with the unique-name rule, through the application.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "workspace/unique_name.hpp"
#include "workspace_fixture.hpp"

namespace tv::workspace {
namespace {

// Checks how files get into and around a teacher's folder: upload, move and copy, each of which
// picks a free name instead of overwriting. Tests build a tree with the fixture, send one request
// or several, then compare both the per-item results in the reply and the files on disk. Steps
// within a test often build on each other, so the names expected later depend on files left by
// earlier requests. Symbolic links, copies into the source itself and parallel uploads have their
// own tests.
class TransferRoutesTest : public testing::WorkspaceFixture {
  protected:
    // Returns a copy, so a test can index the results of a temporary reply within one expression.
    static Json results(const Reply& r) { return r.json["results"]; }
};

TEST(UniqueName, NumberGoesBeforeTheLastExtension) {
    // Only the last dot starts the extension, so "archive.tar.gz" splits into "archive.tar" and
    // ".gz". Leading dots belong to the stem: ".env" and "..x" have no extension and get the
    // number at the end.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"report.pdf", "report_1.pdf"},
        {"archive.tar.gz", "archive.tar_1.gz"},
        {"notes", "notes_1"},
        {".env", ".env_1"},
        {"..x", "..x_1"},
        {"报告.docx", "报告_1.docx"},
    };
    for (const auto& [name, first] : cases) {
        // Number 0 stands for the name as it is, so a search for a free name can count up from 0.
        EXPECT_EQ(numbered_name(name, 0), name);
        EXPECT_EQ(numbered_name(name, 1), first);
    }
    EXPECT_EQ(numbered_name("a.txt", 12), "a_12.txt");
}

TEST_F(TransferRoutesTest, UploadNeverOverwritesAndKeepsFolderStructure) {
    Browser b = li();
    Reply first = upload(b, {}, {{"a.txt", "one"}});
    EXPECT_EQ(first.json,
              Json::parse(R"({"success": true, "message": "上传完成，成功 1 个，失败 0 个",
        "successCount": 1, "failCount": 0, "errors": [],
        "savedNames": [{"original": "a.txt", "saved": "a.txt"}]})"));
    // The name a file really got is said, so the page can show it.
    EXPECT_EQ(upload(b, {}, {{"a.txt", "two"}}).json["savedNames"],
              Json::parse(R"([{"original": "a.txt", "saved": "a_1.txt"}])"));
    // a.txt and a_1.txt are taken by now, so the third upload lands on a_2.txt and the first two
    // keep their content.
    upload(b, {}, {{"a.txt", "three"}});
    EXPECT_EQ(read("li/a.txt"), "one");
    EXPECT_EQ(read("li/a_1.txt"), "two");
    EXPECT_EQ(read("li/a_2.txt"), "three");

    // Seven parts in one request. Parent steps and a leading slash are dropped rather than
    // refused, so "../../x.txt" becomes dest/x.txt and "/abs/z.txt" becomes dest/abs/z.txt.
    // Backslashes separate folders as well, which puts y.txt directly in dest.
    Reply tree = upload(b, {{"path", "dest"}},
                        {{"a/b/c.txt", "c"},
                         {"../../x.txt", "x"},
                         {"..\\\\..\\\\y.txt", "y"},  // quoted-pair escapes in the header
                         {"/abs/z.txt", "z"},
                         {"sp ace/作业 1.txt", "s"},
                         {"", "empty"},
                         {"../..", "dots"}});
    EXPECT_EQ(tree.json["successCount"], 5);
    EXPECT_EQ(tree.json["failCount"], 2);
    // The two failures differ: one part has no name at all, while "../.." has nothing left once
    // its parent steps are gone. Neither stops the other five parts.
    EXPECT_EQ(tree.json["errors"], Json::parse(R"(["空文件名", "无效的文件名: ../.."])"));
    // Index 4 is the fifth saved part. Spaces become underscores in folder and file names alike,
    // and the saved name is relative to the target folder, without "dest".
    EXPECT_EQ(tree.json["savedNames"][4],
              Json::parse(R"({"original": "sp ace/作业 1.txt", "saved": "sp_ace/作业_1.txt"})"));
    EXPECT_EQ(read("li/dest/a/b/c.txt"), "c");
    EXPECT_EQ(read("li/dest/x.txt"), "x");
    EXPECT_EQ(read("li/dest/y.txt"), "y");
    EXPECT_EQ(read("li/dest/abs/z.txt"), "z");
    EXPECT_EQ(read("li/dest/sp_ace/作业_1.txt"), "s");
    // Nothing was left behind under a temporary name.
    for (const auto& e : stdfs::recursive_directory_iterator(root() / "li"))
        EXPECT_EQ(e.path().filename().string().rfind(".tv-tmp-", 0), std::string::npos);
}

TEST_F(TransferRoutesTest, LargeUploadArrivesWhole) {
    // 24 MiB, filled below with bytes that depend on their position, so a lost or misplaced
    // stretch shows up in the comparison.
    std::string data(24 << 20, '\0');
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>((i * 2654435761u) >> 13);
    Browser b = li();
    Reply r = upload(b, {{"path", "big"}}, {{"课堂录像.bin", data}});
    EXPECT_EQ(r.json["successCount"], 1);
    // Compared inside EXPECT_TRUE so that a failure does not print both 24 MiB strings.
    EXPECT_TRUE(read("li/big/课堂录像.bin") == data);
}

TEST_F(TransferRoutesTest, UploadRefusals) {
    Browser b = li();
    EXPECT_EQ(message(upload(b, {{"teacher", ""}}, {{"a", "a"}})), "无权操作根目录");
    EXPECT_EQ(message(upload(b, {{"teacher", "zhang"}}, {{"a", "a"}})), "无权操作其他教师目录");
    // A parent step in the path field is refused outright, unlike one in a file name, which is
    // dropped.
    EXPECT_EQ(message(upload(b, {{"path", "../zhang"}}, {{"a", "a"}})), "无效的路径");
    // The target folder is created before the route finds that there are no files, so it remains
    // after the 400.
    Reply none = upload(b, {{"path", "made/anyway"}}, {});
    EXPECT_EQ(none.status, 400);
    EXPECT_EQ(message(none), "没有文件");
    EXPECT_TRUE(stdfs::is_directory(root() / "li" / "made" / "anyway"));
    // The body ends inside a part's header, with no blank line and no closing boundary.
    Reply cut = b.call("POST", "/api/teacher/upload", "--xx\r\nContent-Disposition: form-data",
                       "multipart/form-data; boundary=xx");
    EXPECT_EQ(cut.status, 400);

    Browser admin = boss();
    // The empty teacher refused to li above is allowed for the administrator, and the path then
    // starts at the courseware root.
    EXPECT_EQ(upload(admin, {{"teacher", ""}, {"path", "zhang/in"}}, {{"f.txt", "f"}}).status, 200);
    EXPECT_EQ(read("zhang/in/f.txt"), "f");
}

TEST_F(TransferRoutesTest, UploadDoesNotFollowAPlantedLinkOut) {
    const stdfs::path outside = dir_ / "outside";
    stdfs::create_directories(outside);
    // The fixture removed this folder, and the link needs an existing parent.
    mkdir("li");
    stdfs::create_directory_symlink(outside, root() / "li" / "link");
    Browser b = li();
    // "link/evil.txt" has no parent step and looks like a path below li; only resolving the link
    // shows that it leads elsewhere.
    Reply r = upload(b, {}, {{"link/evil.txt", "e"}});
    EXPECT_EQ(r.json["failCount"], 1);
    EXPECT_EQ(r.json["errors"][0], "无效的文件名: link/evil.txt");
    EXPECT_TRUE(stdfs::is_empty(outside));
}

TEST_F(TransferRoutesTest, ConcurrentUploadsOfOneNameTakeDistinctNames) {
    Browser b = li();
    mkdir("li");
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            // Each thread works on its own copy of the logged-in Browser, so they share the
            // session but not the object.
            Browser mine = b;
            for (int i = 0; i < 5; ++i)
                upload(mine, {}, {{"same.txt", std::to_string(t * 10 + i)}});
        });
    }
    for (auto& th : threads) th.join();
    std::set<std::string> contents;
    int files = 0;
    for (const auto& e : stdfs::directory_iterator(root() / "li")) {
        ++files;
        contents.insert(*fs::read_file(e.path()));
    }
    // 8 threads × 5 uploads = 40 files. The contents t * 10 + i run 0–4, 10–14 and so on up to
    // 70–74, with no repeats, so a set of 40 means no upload replaced another.
    EXPECT_EQ(files, 40);
    EXPECT_EQ(contents.size(), 40u);  // every upload kept, none overwritten
}

TEST_F(TransferRoutesTest, MoveChecksAndResults) {
    put("li/a/b/deep.txt");
    put("li/f.txt", "f");
    put("li/dest/f.txt", "old");
    meta("li/m", {{"name", "m"}});
    Browser b = li();
    // Each of these two requests leaves out one of the required parameters, and both get the same
    // message.
    EXPECT_EQ(message(b.post_json("/api/teacher/move", {{"destPath", "dest"}})), "缺少参数");
    EXPECT_EQ(message(b.post_json("/api/teacher/move", {{"sourcePaths", {"f.txt"}}})), "缺少参数");
    EXPECT_EQ(b.post_json("/api/teacher/move",
                          {{"sourcePaths", {"f.txt"}}, {"destPath", "dest"}, {"teacher", ""}})
                  .status,
              403);
    // The destination exists but is a file, which is answered like a missing folder.
    Reply no_dest =
        b.post_json("/api/teacher/move", {{"sourcePaths", {"f.txt"}}, {"destPath", "f.txt"}});
    EXPECT_EQ(no_dest.status, 404);
    EXPECT_EQ(message(no_dest), "目标目录不存在");

    Reply r = b.post_json(
        "/api/teacher/move",
        {{"sourcePaths", {"a", "missing", "f.txt", "m", "../zhang"}}, {"destPath", "a/b"}});
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.json["success"], true);
    // Every source gets its own result, in request order. Three of the five fail, yet the two good
    // ones are moved and the reply as a whole still reports success.
    EXPECT_EQ(results(r), Json::parse(R"([
        {"path": "a", "success": false, "message": "不能将父目录移动到子目录内"},
        {"path": "missing", "success": false, "message": "源路径不存在"},
        {"path": "f.txt", "success": true, "dest": "f.txt"},
        {"path": "m", "success": true, "dest": "m"},
        {"path": "../zhang", "success": false, "message": "源路径不存在"}])"));
    EXPECT_EQ(read("li/a/b/f.txt"), "f");
    EXPECT_EQ(read("li/a/b/m/.task.json"), read("li/a/b/m/.task.json"));
    EXPECT_TRUE(exists("li/a/b/m/.task.json"));  // the meta travels with its folder

    // Into a folder that has the name already, and into the folder it lies in.
    put("li/f.txt", "again");
    Reply taken =
        b.post_json("/api/teacher/move", {{"sourcePaths", {"f.txt"}}, {"destPath", "dest"}});
    // dest/f.txt was there already, so the moved file takes the next free name.
    EXPECT_EQ(results(taken)[0]["dest"], "f_1.txt");
    EXPECT_EQ(read("li/dest/f.txt"), "old");
    Reply same =
        b.post_json("/api/teacher/move", {{"sourcePaths", {"dest/f.txt"}}, {"destPath", "dest"}});
    // The file's own present name counts as taken. With f.txt and f_1.txt in dest, moving
    // dest/f.txt into dest renames it to f_2.txt.
    EXPECT_EQ(results(same)[0]["dest"], "f_2.txt");
    EXPECT_FALSE(exists("li/dest/f.txt"));
    // A folder moved into itself is refused with the same message as one moved into its subfolder.
    EXPECT_EQ(results(b.post_json("/api/teacher/move",
                                  {{"sourcePaths", {"a"}}, {"destPath", "a"}}))[0]["message"],
              "不能将父目录移动到子目录内");
}

TEST_F(TransferRoutesTest, CopyIntoItselfTerminates) {
    put("li/a/one.txt", "1");
    put("li/a/b/two.txt", "2");
    put("li/a/.task.json", R"({"name": "a"})");
    Browser b = li();
    Reply into_self = b.post_json("/api/teacher/copy", {{"sourcePaths", {"a"}}, {"destPath", "a"}});
    // The name is looked for inside the destination, where "a" is still free, so no number is
    // added.
    EXPECT_EQ(results(into_self), Json::parse(R"([{"path": "a", "success": true, "dest": "a"}])"));
    EXPECT_EQ(read("li/a/a/one.txt"), "1");
    EXPECT_EQ(read("li/a/a/b/two.txt"), "2");
    EXPECT_TRUE(exists("li/a/a/.task.json"));
    // The new folder lies inside its own source. The copy must not pick up what it is creating, or
    // it would nest without end.
    EXPECT_FALSE(exists("li/a/a/a"));

    Reply into_child =
        b.post_json("/api/teacher/copy", {{"sourcePaths", {"a"}}, {"destPath", "a/b"}});
    EXPECT_EQ(results(into_child)[0]["dest"], "a");
    // This is the a/a made by the first copy; it was part of the source by now and is copied
    // along.
    EXPECT_EQ(read("li/a/b/a/a/b/two.txt"), "2");
    // The copied b must not contain the new a/b/a, which was being created while b was read.
    EXPECT_FALSE(exists("li/a/b/a/b/a"));

    // The whole teacher folder into one of its subfolders.
    Reply base = b.post_json("/api/teacher/copy", {{"sourcePaths", {""}}, {"destPath", "a"}});
    // An empty source path means the teacher folder itself, so the copy takes that folder's name.
    EXPECT_EQ(results(base)[0]["dest"], "li");
    EXPECT_EQ(read("li/a/li/a/one.txt"), "1");
}

TEST_F(TransferRoutesTest, CopyKeepsContentAndTimesAndNamesUniquely) {
    put("li/f.txt", "content");
    // A fixed time far in the past, so a copy stamped with the current time cannot match it by
    // chance. It is converted because file times use their own clock.
    const auto old_time = stdfs::file_time_type::clock::from_sys(
        std::chrono::sys_seconds(std::chrono::seconds(1'600'000'000)));
    stdfs::last_write_time(root() / "li" / "f.txt", old_time);
    mkdir("li/d");
    Browser b = li();
    // The same copy twice: the first finds the name free, the second has to number it.
    for (const char* expected : {"f.txt", "f_1.txt"}) {
        Reply r = b.post_json("/api/teacher/copy", {{"sourcePaths", {"f.txt"}}, {"destPath", "d"}});
        EXPECT_EQ(results(r)[0]["dest"], expected);
    }
    EXPECT_EQ(read("li/d/f_1.txt"), "content");
    EXPECT_EQ(stdfs::last_write_time(root() / "li" / "d" / "f.txt"), old_time);
    EXPECT_EQ(read("li/f.txt"), "content");
    // "." is the teacher folder, where the source already lies, so copying in place gives a
    // numbered duplicate.
    Reply here = b.post_json("/api/teacher/copy", {{"sourcePaths", {"f.txt"}}, {"destPath", "."}});
    EXPECT_EQ(results(here)[0]["dest"], "f_1.txt");
}

TEST_F(TransferRoutesTest, CopyLeavesLinksInsideAFolderOut) {
    const stdfs::path secret = dir_ / "secret.txt";
    ASSERT_TRUE(fs::write_file_atomic(secret, "secret"));
    put("li/a/ok.txt", "ok");
    // One link to a file and one to a folder, since a recursive copy handles the two in different
    // ways.
    stdfs::create_symlink(secret, root() / "li" / "a" / "leak.txt");
    stdfs::create_directory_symlink(dir_, root() / "li" / "a" / "up");
    Browser b = li();
    Reply r = b.post_json("/api/teacher/copy", {{"sourcePaths", {"a"}}, {"destPath", "."}});
    // Folders are numbered like files: "a" is taken by the source itself.
    EXPECT_EQ(results(r)[0]["dest"], "a_1");
    EXPECT_EQ(read("li/a_1/ok.txt"), "ok");
    // exists does not follow links, so this rules out a copied link as well as a copied file.
    EXPECT_FALSE(exists("li/a_1/leak.txt"));
    EXPECT_FALSE(exists("li/a_1/up"));
}

}  // namespace
}  // namespace tv::workspace
