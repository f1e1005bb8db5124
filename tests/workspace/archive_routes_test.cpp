// ZIP download and extraction: round trip, names, refusals, zip-slip and zip bombs.
#include <gtest/gtest.h>

#include <map>

#include "workspace/zip_extract.hpp"
#include "workspace_fixture.hpp"
#include "zip_support.hpp"

namespace tv::workspace {
namespace {

using testing::make_zip;
using testing::read_zip;
using testing::ZipMemberSpec;

// Runs the download and extract routes against real archives built and read back by the ZIP
// helpers, and compares folder contents before and after. A download answers with a temporary file
// that the reply keeps alive, so a test must inspect or copy the archive while its Reply still
// exists. Hostile archives are made with make_zip, and the checks look at the target and also at
// the places around it. The limit tests call extract_archive directly to pass their own limits,
// where an empty string means success and other text is the error.
class ArchiveRoutesTest : public testing::WorkspaceFixture {
  protected:
    Reply download(Browser& b, const Json& body) {
        return b.post_json("/api/teacher/download-zip", body);
    }
    Reply extract(Browser& b, const Json& body) {
        return b.post_json("/api/teacher/extract", body);
    }

    // Every file below a folder: relative path -> content.
    static std::map<std::string, std::string> tree(const stdfs::path& folder) {
        // The map sorts by path, so two trees compare equal whatever order the directory walk
        // returns. Folders are not recorded, so a missing empty folder would go unnoticed here.
        std::map<std::string, std::string> out;
        for (const auto& e : stdfs::recursive_directory_iterator(folder))
            if (e.is_regular_file())
                out[stdfs::relative(e.path(), folder).string()] = *fs::read_file(e.path());
        return out;
    }
    static std::vector<std::string> entry_names(const stdfs::path& zip) {
        std::vector<std::string> out;
        for (const auto& [name, e] : read_zip(zip)) out.push_back(name);
        // Sorting drops the order of entries inside the archive. Tests that care about that order
        // read the entries directly. Strings compare by bytes, so ASCII names come before Chinese
        // ones.
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(ArchiveRoutesTest, DownloadThenExtractGivesTheSameTree) {
    put("li/课件/index.html", "<html>页面</html>");
    put("li/课件/数据/结果.json", R"({"a": 1})");
    put("li/课件/.task.json", R"({"name": "课件"})");
    put("li/课件/.hidden", "h");
    // Very repetitive, yet it must survive the round trip. The zeros in the bomb test are about 84
    // times as large.
    put("li/top.txt", std::string(100000, 'a'));
    // ZIP's basic time field counts in steps of two seconds. This value is even, so it can come
    // back exactly.
    const auto when = stdfs::file_time_type::clock::from_sys(
        std::chrono::sys_seconds(std::chrono::seconds(1'700'000'000)));
    // Set after the file is written, since writing would replace the time.
    stdfs::last_write_time(root() / "li" / "top.txt", when);
    Browser b = li();

    // Declared outside the block so that the path outlives the Reply. The closing brace destroys
    // the Reply, and the checks after it rely on that.
    stdfs::path archive;
    {
        // The path "missing" does not exist and is passed over without failing the request.
        Reply r = download(b, {{"paths", {"课件", "top.txt", "missing"}}, {"zipName", "我的.zip"}});
        ASSERT_EQ(r.status, 200) << r.response.body;
        ASSERT_TRUE(r.response.file);
        archive = r.response.file->path;
        EXPECT_EQ(r.response.headers.get_or("Content-Type"), "application/zip");
        EXPECT_NE(r.response.headers.get_or("Content-Disposition").find("attachment"),
                  std::string::npos);
        // The header carries the Chinese name as percent-encoded UTF-8: three bytes for each of
        // the two characters, then the plain extension.
        EXPECT_NE(
            r.response.headers.get_or("Content-Disposition").find("UTF-8''%E6%88%91%E7%9A%84.zip"),
            std::string::npos);
        const auto entries = read_zip(archive);
        // Four files from the folder plus top.txt. Folders get no entries of their own here, and
        // the missing path adds none.
        ASSERT_EQ(entries.size(), 5u);
        for (const auto& [name, e] : entries) {
            EXPECT_EQ(e.method, ZIP_CM_DEFLATE) << name;
            if (name == "top.txt") {
                EXPECT_EQ(e.mtime, 1'700'000'000);
            }
        }
        // Names read back under the format's own rule: UTF-8 flag set for the Chinese ones.
        EXPECT_EQ(entry_names(archive),
                  (std::vector<std::string>{"top.txt", "课件/.hidden", "课件/.task.json",
                                            "课件/index.html", "课件/数据/结果.json"}));
        mkdir("li/up");
        // Copied while the Reply still holds the temporary file. The upper-case extension also
        // makes the extraction below prove that the check ignores case.
        stdfs::copy_file(archive, root() / "li" / "up" / "round.ZIP");
    }
    // The temporary archive goes once the answer is done.
    EXPECT_FALSE(stdfs::exists(archive));
    // The temporary archive has a directory to itself, which must go as well or each download
    // would leave one behind.
    EXPECT_FALSE(stdfs::exists(archive.parent_path()));

    mkdir("li/out");
    // Source and target folders differ, so the files must land in out and not beside the archive.
    Reply r = extract(b, {{"zipPath", "up/round.ZIP"}, {"targetPath", "out"}});
    EXPECT_EQ(r.json, Json::parse(R"({"success": true, "message": "解压成功"})"));
    EXPECT_EQ(tree(root() / "li" / "out" / "课件"), tree(root() / "li" / "课件"));
    EXPECT_EQ(read("li/out/top.txt"), read("li/top.txt"));
}

TEST_F(ArchiveRoutesTest, DownloadEdges) {
    put("li/a/x.txt", "ax");
    put("li/b/x.txt", "bx");
    // A folder f containing x, next to a file x: the last name is the same but the paths in the
    // archive differ.
    put("li/f/x", "inner");
    put("li/x", "outer");
    Browser b = li();
    EXPECT_EQ(message(download(b, {{"paths", Json::array()}})), "请选择要打包的路径");
    EXPECT_EQ(download(b, Json::object()).status, 400);
    EXPECT_EQ(message(download(b, {{"paths", {"a"}}, {"teacher", "zhang"}})),
              "无权操作其他教师目录");
    // An empty name that is sent is an error, whereas a name left out falls back to archive.zip,
    // as the next download shows.
    Reply empty_name = download(b, {{"paths", {"a"}}, {"zipName", ""}});
    EXPECT_EQ(empty_name.status, 500);
    EXPECT_EQ(message(empty_name).rfind("打包失败: ", 0), 0u);
    EXPECT_EQ(download(b, {{"paths", {"a"}}, {"zipName", ".."}}).status, 500);

    // Neither path can be packed, one being absent and the other outside the teacher's folder. The
    // answer is still 200 with an empty archive.
    Reply nothing = download(b, {{"paths", {"nope", "../zhang"}}});
    ASSERT_EQ(nothing.status, 200);
    EXPECT_NE(nothing.response.headers.get_or("Content-Disposition").find("archive.zip"),
              std::string::npos);
    EXPECT_TRUE(read_zip(nothing.response.file->path).empty());
    // An archive without members starts directly with the end-of-directory record, whose signature
    // is PK 05 06. A zero-length file would not be a ZIP at all.
    EXPECT_EQ(fs::read_file(nothing.response.file->path)->substr(0, 4), std::string("PK\x05\x06"));

    // f/x and x are different member names, so neither is numbered.
    Reply same = download(b, {{"paths", {"f", "x"}}});
    EXPECT_EQ(entry_names(same.response.file->path), (std::vector<std::string>{"f/x", "x"}));
    // One archive cannot hold one name twice: the second file gets the numbered name.
    Reply twice = download(b, {{"paths", {"a/x.txt", "b/x.txt"}}});
    // The entries are checked in archive order: the path requested first keeps the plain name, and
    // the content shows which file got which.
    const auto entries = read_zip(twice.response.file->path);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].first, "x.txt");
    EXPECT_EQ(entries[0].second.data, "ax");
    EXPECT_EQ(entries[1].first, "x_1.txt");
    EXPECT_EQ(entries[1].second.data, "bx");

    // The whole folder of the teacher, and root mode for an administrator.
    Reply whole = download(b, {{"paths", {""}}});
    // An empty path packs the teacher's folder itself, so the member names begin with li.
    EXPECT_EQ(entry_names(whole.response.file->path).front(), "li/a/x.txt");
    Browser admin = boss();
    Reply rooted = download(admin, {{"paths", {"li/x"}}, {"teacher", ""}});
    // The path is resolved from the root, but the member is named by its last segment alone, so
    // "li/x" is stored as "x".
    EXPECT_EQ(entry_names(rooted.response.file->path), std::vector<std::string>{"x"});
}

TEST_F(ArchiveRoutesTest, DownloadLeavesLinksOut) {
    const stdfs::path secret = dir_ / "secret.txt";
    ASSERT_TRUE(fs::write_file_atomic(secret, "secret"));
    put("li/a/ok.txt", "ok");
    stdfs::create_symlink(secret, root() / "li" / "a" / "leak.txt");
    // Following this link would bring in secret.txt a second way, as a/up/secret.txt.
    stdfs::create_directory_symlink(dir_, root() / "li" / "a" / "up");
    // This link is requested by name, so the check has to cover the requested paths as well as
    // what the folder walk finds.
    stdfs::create_symlink(secret, root() / "li" / "direct.txt");
    Browser b = li();
    Reply r = download(b, {{"paths", {"a", "direct.txt"}}});
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(entry_names(r.response.file->path), std::vector<std::string>{"a/ok.txt"});
}

TEST_F(ArchiveRoutesTest, ExtractChecksInOrder) {
    // The name passes for an archive but the content does not. The file gets through the path
    // checks and fails only when it is opened.
    put("li/in/a.zip", "not really");
    put("li/in/b.txt", "text");
    Browser b = li();
    struct Case {
        Json body;
        int status;
        std::string message;
    };
    // Several rows break more than one rule, and the expected answer shows which check comes
    // first. An empty zipPath in root mode reports the missing path, not the root refusal. The
    // archive is checked before the target, and paths leading out of the folder get the same 404
    // as absent ones.
    const std::vector<Case> cases = {
        {Json::object(), 400, "缺少ZIP文件路径"},
        {{{"zipPath", ""}, {"teacher", ""}}, 400, "缺少ZIP文件路径"},
        {{{"zipPath", "in/a.zip"}, {"teacher", ""}}, 403, "无权操作根目录"},
        {{{"zipPath", "in/a.zip"}, {"teacher", "zhang"}}, 403, "无权操作其他教师目录"},
        {{{"zipPath", "in/none.zip"}}, 404, "ZIP文件不存在或格式错误"},
        {{{"zipPath", "in/b.txt"}}, 404, "ZIP文件不存在或格式错误"},
        {{{"zipPath", "in"}}, 404, "ZIP文件不存在或格式错误"},
        {{{"zipPath", "../zhang/a.zip"}}, 404, "ZIP文件不存在或格式错误"},
        {{{"zipPath", "in/a.zip"}, {"targetPath", "missing"}}, 404, "目标目录不存在"},
        {{{"zipPath", "in/a.zip"}, {"targetPath", "../zhang"}}, 404, "目标目录不存在"},
        {{{"zipPath", "in/a.zip"}, {"targetPath", "in/b.txt"}}, 404, "目标目录不存在"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body.dump());
        Reply r = extract(b, c.body);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(message(r), c.message);
    }
    // Every path check passes here, so the failure comes from reading the content and is a 500
    // instead of a 404.
    Reply fake = extract(b, {{"zipPath", "in/a.zip"}});
    EXPECT_EQ(fake.status, 500);
    EXPECT_EQ(message(fake).rfind("解压失败: ", 0), 0u);
}

TEST_F(ArchiveRoutesTest, ExtractNextToTheArchiveReplacingFiles) {
    mkdir("li/in");
    // Names ending in a slash are folder entries. sub/deep has no entry of its own, so its folder
    // has to be created from the path of b.txt.
    ASSERT_TRUE(
        make_zip(root() / "li" / "in" / "pack.zip",
                 {{"a.txt", "new"}, {"sub/", ""}, {"sub/deep/b.txt", "b"}, {"empty/", ""}}));
    put("li/in/a.txt", "old");
    Browser b = li();
    // Without targetPath the files go to the folder that holds the archive, here in.
    EXPECT_EQ(extract(b, {{"zipPath", "in/pack.zip"}}).status, 200);
    EXPECT_EQ(read("li/in/a.txt"), "new");
    EXPECT_EQ(read("li/in/sub/deep/b.txt"), "b");
    EXPECT_TRUE(stdfs::is_directory(root() / "li" / "in" / "empty"));
    // An archive directly in the teacher folder unpacks there.
    stdfs::copy_file(root() / "li" / "in" / "pack.zip", root() / "li" / "p.zip");
    EXPECT_EQ(extract(b, {{"zipPath", "p.zip"}}).status, 200);
    EXPECT_EQ(read("li/sub/deep/b.txt"), "b");
}

TEST_F(ArchiveRoutesTest, NamesWithoutTheUtf8FlagAreCodePage437) {
    mkdir("li");
    // "中文.txt" in GBK, stored by a tool that does not set the flag.
    ASSERT_TRUE(make_zip(root() / "li" / "gbk.zip",
                         {{"\xd6\xd0\xce\xc4.txt", "g", false}, {"文件.txt", "u", true}}));
    Browser b = li();
    EXPECT_EQ(extract(b, {{"zipPath", "gbk.zip"}}).status, 200);
    // Each GBK byte becomes one code page 437 character: d6 d0 ce c4 gives ╓ ╨ ╬ ─. The encoding
    // is not guessed, so the two Chinese characters come out as four line-drawing ones.
    EXPECT_EQ(read("li/╓╨╬─.txt"), "g");
    EXPECT_EQ(read("li/文件.txt"), "u");
}

TEST_F(ArchiveRoutesTest, ZipSlipNeverWritesOutsideTheTarget) {
    // The file may already be there from something else, so the last check compares against this
    // state instead of demanding absence.
    const bool tmp_had_evil = stdfs::exists("/tmp/evil2.txt");
    mkdir("li/target");
    // The archive lies outside the target, so a member that climbed one level would show up in the
    // count for li.
    mkdir("li/up");
    // Climbing names are cut down and not refused, so the request succeeds and all seven members
    // are written.
    ASSERT_TRUE(make_zip(root() / "li" / "up" / "slip.zip", {{"../../evil1.txt", "1"},
                                                             {"/tmp/evil2.txt", "2"},
                                                             {"C:\\Windows\\evil3.txt", "3"},
                                                             {"..\\..\\evil4.txt", "4"},
                                                             {"a/../../../evil5.txt", "5"},
                                                             {"./././evil6.txt", "6"},
                                                             {"//server/share/evil7.txt", "7"}}));
    Browser b = li();
    Reply r = extract(b, {{"zipPath", "up/slip.zip"}, {"targetPath", "target"}});
    EXPECT_EQ(r.status, 200) << r.response.body;
    // The dots are dropped, not resolved: "a/../../../evil5.txt" keeps its a and becomes
    // a/evil5.txt. A drive letter or leading slash disappears and the rest is taken relative to
    // the target.
    EXPECT_EQ(tree(root() / "li" / "target"),
              (std::map<std::string, std::string>{{"evil1.txt", "1"},
                                                  {"tmp/evil2.txt", "2"},
                                                  {"Windows/evil3.txt", "3"},
                                                  {"evil4.txt", "4"},
                                                  {"a/evil5.txt", "5"},
                                                  {"evil6.txt", "6"},
                                                  {"server/share/evil7.txt", "7"}}));
    EXPECT_EQ(tree(root() / "li").size(), 8u);  // the seven and the archive itself
    // Searches more widely than li, so a member that climbed higher is found by its name.
    for (const auto& e : stdfs::recursive_directory_iterator(dir_)) {
        const bool evil = e.path().filename().string().rfind("evil", 0) == 0;
        if (evil) {
            EXPECT_TRUE(fs::is_inside(root() / "li" / "target", e.path())) << e.path();
        }
    }
    EXPECT_EQ(stdfs::exists("/tmp/evil2.txt"), tmp_had_evil);
}

TEST_F(ArchiveRoutesTest, SymlinkMembersAndPlantedLinksAreRefused) {
    const stdfs::path outside = dir_ / "outside";
    stdfs::create_directories(outside);
    mkdir("li/t");
    // The member ln is a link to the outside folder, and ln/x.txt would be written through it.
    // first.txt is harmless and comes first, so an empty target proves that the members are
    // checked before the first write.
    ASSERT_TRUE(
        make_zip(root() / "li" / "link.zip",
                 {{"first.txt", "f"}, {"ln", outside.string(), true, true}, {"ln/x.txt", "x"}}));
    Browser b = li();
    Reply r = extract(b, {{"zipPath", "link.zip"}, {"targetPath", "t"}});
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(message(r).rfind("解压失败: ", 0), 0u);
    EXPECT_TRUE(stdfs::is_empty(root() / "li" / "t"));  // refused before anything was written
    EXPECT_TRUE(stdfs::is_empty(outside));

    // Here the archive holds an ordinary file and the link is already on disk. Looking at member
    // types is not enough: the existing path below the target must be checked as well.
    stdfs::create_directory_symlink(outside, root() / "li" / "t" / "planted");
    ASSERT_TRUE(make_zip(root() / "li" / "planted.zip", {{"planted/x.txt", "x"}}));
    Reply planted = extract(b, {{"zipPath", "planted.zip"}, {"targetPath", "t"}});
    EXPECT_EQ(planted.status, 500);
    EXPECT_TRUE(stdfs::is_empty(outside));
}

TEST_F(ArchiveRoutesTest, BombsCountAsDamagedArchives) {
    mkdir("li/t");
    // 8 MiB of zeros packs into a few kilobytes.
    ASSERT_TRUE(make_zip(root() / "li" / "bomb.zip", {{"zeros.bin", std::string(8 << 20, '\0')}}));
    Browser b = li();
    // Deflate shrinks equal bytes by roughly a thousand to one. The archive is well formed, yet it
    // gets the same kind of answer as a broken one.
    Reply r = extract(b, {{"zipPath", "bomb.zip"}, {"targetPath", "t"}});
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(message(r).rfind("解压失败: ", 0), 0u);
    EXPECT_TRUE(stdfs::is_empty(root() / "li" / "t"));

    // Text of ordinary redundancy passes the ratio test.
    std::string text;
    // The multiplication scatters the numbers (0, 7919, 15838 and so on), so the text compresses
    // only moderately. At about 12 bytes a round, 3 MiB takes around 265,000 rounds. The product
    // would overflow an int beyond i = 271181, so a longer text needs a wider type.
    for (int i = 0; text.size() < (3 << 20); ++i)
        text += "第" + std::to_string(i * 7919 % 100003) + "题 ";
    ASSERT_TRUE(make_zip(root() / "li" / "text.zip", {{"text.txt", text}}));
    EXPECT_EQ(extract(b, {{"zipPath", "text.zip"}, {"targetPath", "t"}}).status, 200);
}

TEST_F(ArchiveRoutesTest, TotalSizeLimitStopsBeforeWriting) {
    const stdfs::path folder = root() / "li";
    mkdir("li/t");
    // Each member is below the limit of 1000 but together they need 1200 bytes, so the sum has to
    // be checked and not just single sizes.
    ASSERT_TRUE(
        make_zip(folder / "big.zip", {{"a.bin", std::string(600, 'a'), true, false, true},
                                      {"b.bin", std::string(600, 'b'), true, false, true}}));
    ExtractLimits limits;
    limits.max_total_bytes = 1000;
    EXPECT_NE(extract_archive(folder / "big.zip", folder / "t", limits), "");
    // Even a.bin, which would fit alone, is not written, so the total is known before extraction
    // starts.
    EXPECT_TRUE(stdfs::is_empty(folder / "t"));
    // Exactly 1200 bytes are allowed: the limit itself still passes.
    limits.max_total_bytes = 1200;
    EXPECT_EQ(extract_archive(folder / "big.zip", folder / "t", limits), "");
    EXPECT_EQ(read("li/t/b.bin"), std::string(600, 'b'));
}

TEST_F(ArchiveRoutesTest, AMemberLargerThanDeclaredStops) {
    const stdfs::path zip = root() / "li" / "liar.zip";
    mkdir("li/t");
    ASSERT_TRUE(make_zip(zip, {{"x.bin", std::string(5000, 'x'), true, false, true}}));
    // Make both headers claim 100 bytes: a stored member then yields more than it said.
    std::string bytes = *fs::read_file(zip);
    // Sizes are stored low byte first: 5000 is 0x1388, hence 88 13 00 00, and 100 is 64 00 00 00.
    // The explicit length of 4 keeps the zero bytes, which would otherwise end the string.
    const std::string le5000("\x88\x13\x00\x00", 4), le100("\x64\x00\x00\x00", 4);
    // Both headers hold the compressed size directly followed by the uncompressed one, and the two
    // are equal for a stored member. Searching for the pair finds both places, and replacing from
    // offset 4 changes only the second number.
    for (std::size_t at = bytes.find(le5000 + le5000); at != std::string::npos;
         at = bytes.find(le5000 + le5000, at + 8))
        bytes.replace(at + 4, 4, le100);  // compressed size stays, uncompressed size lies
    ASSERT_TRUE(fs::write_file_atomic(zip, bytes));
    const std::string error = extract_archive(zip, root() / "li" / "t", ExtractLimits{});
    EXPECT_NE(error, "");
    // The error appears only while the data is being read, so no partial file may be left under
    // the member's name.
    EXPECT_FALSE(exists("li/t/x.bin"));
}

TEST(MemberSegments, DropEverythingThatCouldClimbOut) {
    // Parent steps are dropped without removing the name before them, so "a\..\..\b" gives a and
    // b. Both slash kinds separate, and "c:x" loses its drive even without one. Names made only of
    // dots give an empty list, which leaves the caller no path to write.
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"a/b.txt", {"a", "b.txt"}},
        {"../../x", {"x"}},
        {"/etc/passwd", {"etc", "passwd"}},
        {"C:\\Windows\\x", {"Windows", "x"}},
        {"c:x", {"x"}},
        {"a\\..\\..\\b", {"a", "b"}},
        {"./", {}},
        {"..", {}},
        {"中文/名字.txt", {"中文", "名字.txt"}},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(member_segments(name), expected) << name;
}

}  // namespace
}  // namespace tv::workspace
