// Listing, download and the browsing of shared folders, through the application.
#include <gtest/gtest.h>

#include "workspace_fixture.hpp"

namespace tv::workspace {
namespace {

// Sends browsing requests as anonymous, teacher and administrator sessions against folders
// prepared on disk, and checks the listings and refusals. The teacher parameter decides where a
// path starts: left out, it is the own folder; empty, it is root mode, open to administrators; a
// name selects that teacher's folder. Shared folders have their own route, which asks for a share
// flag instead of a role. Item positions are used in several checks, so files added to a test can
// shift them.
class BrowseRoutesTest : public testing::WorkspaceFixture {};

TEST_F(BrowseRoutesTest, EveryRouteNeedsALogin) {
    Browser anonymous = browser();
    const std::vector<std::pair<std::string, std::string>> routes = {
        {"GET", "/api/teacher/files"},           {"GET", "/api/teacher/files/download?path=a"},
        {"DELETE", "/api/teacher/files"},        {"POST", "/api/teacher/files/batch-delete"},
        {"POST", "/api/teacher/upload"},         {"POST", "/api/teacher/folder"},
        {"GET", "/api/teacher/folder-content"},  {"POST", "/api/teacher/rename"},
        {"POST", "/api/teacher/move"},           {"POST", "/api/teacher/copy"},
        {"POST", "/api/teacher/download-zip"},   {"POST", "/api/teacher/extract"},
        {"GET", "/api/teacher/search?keyword=a"}};
    for (const auto& [method, target] : routes) {
        // Most targets lack parameters they would need and the same empty object goes to each, so
        // a route that looked at its input before the login would not answer 401.
        Reply r = anonymous.call(method, target, "{}", "application/json");
        EXPECT_EQ(r.status, 401) << target;
        EXPECT_EQ(r.json, Json::parse(R"({"success": false, "message": "未登录"})")) << target;
    }
}

TEST_F(BrowseRoutesTest, FirstListingCreatesTheFolderAndSortsFoldersFirst) {
    Browser b = li();
    // Must hold before the first request, or the later check could not show that the listing made
    // the folder.
    ASSERT_FALSE(exists("li"));
    Reply first = b.get("/api/teacher/files");
    ASSERT_EQ(first.status, 200);
    EXPECT_EQ(first.json, Json::parse(R"({"success": true, "items": [], "currentPath": ""})"));
    EXPECT_TRUE(stdfs::is_directory(root() / "li"));

    // The text has five bytes, which the size check below relies on.
    put("li/week/b.txt", "hello");
    put("li/week/a.txt");
    put("li/week/B.txt");
    put("li/week/中文.txt");
    put("li/week/.task.json", "{}");
    put("li/week/x.task.json", "{}");
    put("li/week/.hidden");
    // The folder zeta carries the display name alpha, so name and path can be told apart in the
    // listing.
    meta("li/week/zeta", {{"name", "alpha"}, {"public", true}});
    mkdir("li/week/beta");
    Reply r = b.get("/api/teacher/files?path=week");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.json["currentPath"], "week");
    // Folders come first, sorted by display name, so zeta stands before beta as alpha. Files
    // follow in byte order: the dot, then upper case, lower case and Chinese. Both names ending in
    // .task.json are left out, while .hidden is listed.
    EXPECT_EQ(names(r.json["items"]), (std::vector<std::string>{"alpha", "beta", ".hidden", "B.txt",
                                                                "a.txt", "b.txt", "中文.txt"}));
    const Json& alpha = r.json["items"][0];
    std::vector<std::string> keys;
    for (auto it = alpha.begin(); it != alpha.end(); ++it) keys.push_back(it.key());
    // The expected keys are not alphabetical, so their order in the answer is part of the check.
    EXPECT_EQ(keys,
              (std::vector<std::string>{"name", "type", "size", "modified", "path", "public"}));
    EXPECT_EQ(alpha["type"], "dir");
    EXPECT_EQ(alpha["size"], 0);
    // The path keeps the real folder name, because later requests must find the folder on disk.
    EXPECT_EQ(alpha["path"], "week/zeta");
    EXPECT_EQ(alpha["public"], true);
    // Index 5 is b.txt: two folders, then .hidden, B.txt and a.txt come before it.
    const Json& file = r.json["items"][5];
    EXPECT_EQ(file["name"], "b.txt");
    EXPECT_EQ(file["type"], "file");
    EXPECT_EQ(file["size"], 5);
    EXPECT_TRUE(file["modified"].is_number_float());
    // Counted in seconds since 1970, 1.6e9 falls in 2020. A raw file clock value with a different
    // starting point could fail here.
    EXPECT_GT(file["modified"].get<double>(), 1.6e9);

    // A trailing separator and backslashes give "/"-joined paths.
    EXPECT_EQ(b.get("/api/teacher/files?path=week/").json["items"][0]["path"], "week/zeta");
}

TEST_F(BrowseRoutesTest, ListingAFileAnswersTheFileAlone) {
    put("li/doc/notes.txt", "12345678");
    Browser b = li();
    // %5C is a backslash. It works as a separator when the file is looked up, but the path in the
    // answer repeats it as it was sent.
    Reply r = b.get("/api/teacher/files?path=doc%5Cnotes.txt");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.json["type"], "file");
    EXPECT_EQ(r.json["name"], "notes.txt");
    EXPECT_EQ(r.json["size"], 8);
    EXPECT_EQ(r.json["path"], "doc\\notes.txt");
    EXPECT_TRUE(r.json["success"].get<bool>());
}

TEST_F(BrowseRoutesTest, OwnershipAndRootMode) {
    put("li/a.txt");
    put("zhang/.hidden/x");
    put("zhang/z.txt");
    meta("boss/li", {{"public", true}});  // must not leak into the root listing
    Browser teacher = li();
    // An empty teacher parameter asks for the root, which is not the same as leaving the parameter
    // out.
    EXPECT_EQ(message(teacher.get("/api/teacher/files?teacher=")), "无权访问根目录");
    EXPECT_EQ(teacher.get("/api/teacher/files?teacher=").status, 403);
    EXPECT_EQ(message(teacher.get("/api/teacher/files?teacher=zhang")), "无权访问其他教师目录");
    EXPECT_EQ(names(teacher.get("/api/teacher/files?teacher=li").json["items"]),
              std::vector<std::string>{"a.txt"});

    Browser admin = boss();
    Reply top = admin.get("/api/teacher/files?teacher=");
    ASSERT_EQ(top.status, 200);
    // The speech folder is made at start beside the teachers' folders.
    EXPECT_EQ(names(top.json["items"]),
              (std::vector<std::string>{"boss", "li", "speech", "teach", "zhang"}));
    // Item 1 is li. The flag set on boss/li belongs to a folder of the same name elsewhere and
    // would show here if it were looked up in the administrator's own folder.
    EXPECT_FALSE(top.json["items"][1].contains("public"));
    Reply in_root = admin.get("/api/teacher/files?teacher=&path=zhang");
    EXPECT_EQ(names(in_root.json["items"]), std::vector<std::string>{"z.txt"});  // hidden skipped
    EXPECT_EQ(in_root.json["items"][0]["path"], "zhang/z.txt");
    Reply other = admin.get("/api/teacher/files?teacher=zhang");
    // Naming the teacher lists .hidden, although the same folder reached through root mode leaves
    // it out.
    EXPECT_EQ(names(other.json["items"]), (std::vector<std::string>{".hidden", "z.txt"}));
    // An absent teacher is the administrator's own folder.
    EXPECT_EQ(names(admin.get("/api/teacher/files").json["items"]), std::vector<std::string>{"li"});
}

TEST_F(BrowseRoutesTest, DownloadSendsTheFileAsAnAttachment) {
    put("li/docs/报告.pdf", "%PDF-1.4");
    Browser b = li();
    Reply r = b.get("/api/teacher/files/download?path=docs/%E6%8A%A5%E5%91%8A.pdf");
    ASSERT_EQ(r.status, 200);
    ASSERT_TRUE(r.response.file);
    EXPECT_EQ(r.response.file->path, root() / "li" / "docs" / "报告.pdf");
    EXPECT_EQ(r.response.headers.get_or("Content-Type"), "application/pdf");
    EXPECT_NE(r.response.headers.get_or("Content-Disposition").find("attachment"),
              std::string::npos);
    EXPECT_NE(r.response.headers.get_or("Content-Disposition").find("%E6%8A%A5"),
              std::string::npos);

    // A folder gets the same answer as a missing file, since only files can be sent.
    EXPECT_EQ(message(b.get("/api/teacher/files/download?path=docs")), "文件不存在");
    EXPECT_EQ(b.get("/api/teacher/files/download?path=nope").status, 404);
    // Root mode is refused with the message for another teacher's folder here, unlike in the
    // listing.
    EXPECT_EQ(message(b.get("/api/teacher/files/download?path=x&teacher=")),
              "无权访问其他教师目录");
    EXPECT_EQ(
        b.get("/api/teacher/files/download?path=docs/%E6%8A%A5%E5%91%8A.pdf&teacher=li").status,
        200);
    Browser admin = boss();
    // In root mode the path itself starts with the teacher's folder.
    EXPECT_EQ(admin.get("/api/teacher/files/download?path=li/docs/%E6%8A%A5%E5%91%8A.pdf&teacher=")
                  .status,
              200);
}

TEST_F(BrowseRoutesTest, SharedFolderContentNeedsTheShareFlag) {
    meta("zhang/shared", {{"allowOtherTeachers", true}, {"name", "共享"}});
    put("zhang/shared/sub/page.html");
    put("zhang/shared/.task.json", R"({"allowOtherTeachers": true, "name": "共享"})");
    put("zhang/private/p.txt");
    Browser b = li();
    EXPECT_EQ(message(b.get("/api/teacher/folder-content?path=shared")), "缺少教师参数");
    EXPECT_EQ(b.get("/api/teacher/folder-content?teacher=&path=shared").status, 400);
    EXPECT_EQ(message(b.get("/api/teacher/folder-content?teacher=zhang&path=none")), "目录不存在");
    // The page lies in a shared folder, so its 404 comes from not being a folder and not from the
    // share flag.
    EXPECT_EQ(b.get("/api/teacher/folder-content?teacher=zhang&path=shared/sub/page.html").status,
              404);
    Reply refused = b.get("/api/teacher/folder-content?teacher=zhang&path=private");
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(message(refused), "该文件夹未共享，无权访问");
    // Without a path the request means the teacher's whole folder, which is not shared just
    // because one folder in it is.
    EXPECT_EQ(b.get("/api/teacher/folder-content?teacher=zhang").status, 403);
    // The dots have to be resolved before the flag is looked up, or the leading "shared" would
    // open the private folder.
    EXPECT_EQ(b.get("/api/teacher/folder-content?teacher=zhang&path=shared/../private").status,
              403);

    Reply shared = b.get("/api/teacher/folder-content?teacher=zhang&path=shared");
    ASSERT_EQ(shared.status, 200);
    EXPECT_FALSE(shared.json.contains("currentPath"));
    // This route lists .task.json, which the teacher's own listing leaves out.
    EXPECT_EQ(names(shared.json["items"]), (std::vector<std::string>{"sub", ".task.json"}));
    // sub has no flag of its own, so access comes from the shared folder above it. The paths in
    // the answer still start at the teacher's folder.
    Reply deeper = b.get("/api/teacher/folder-content?teacher=zhang&path=shared/sub");
    EXPECT_EQ(deeper.json["items"][0]["path"], "shared/sub/page.html");

    // Administrators are tested like everybody else; one's own folder needs no flag.
    EXPECT_EQ(boss().get("/api/teacher/folder-content?teacher=zhang&path=private").status, 403);
    EXPECT_EQ(zhang().get("/api/teacher/folder-content?teacher=zhang&path=private").status, 200);
}

}  // namespace
}  // namespace tv::workspace
