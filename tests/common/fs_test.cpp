/*
 * Checks file reading and writing, exclusive creation, copying, path confinement and name helpers
 * against a real temporary folder. The exclusive-creation tests run twice, once for each way of
 * creating the file, and must give the same results both times. The confinement tests share a
 * small tree of folders and links, first checking how a path is resolved and then whether the
 * result lies inside a base. Failure tests look at the return value, the error text and what is
 * left on disk.
 */
#include "common/fs.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <random>
#include <thread>
#include <vector>

#include "common/file_size_limit.hpp"
#include "common/temp_dir.hpp"

namespace {

namespace stdfs = std::filesystem;
using tv::testing::TempDir;

void put(const stdfs::path& p, const std::string& data) {
    std::ofstream(p, std::ios::binary) << data;
}

TEST(FsReadWrite, BinaryRoundTripAndReplace) {
    TempDir dir;
    const auto target = dir.path() / "blob.bin";
    // The length is given because the data holds a null byte: six single bytes plus three for the
    // last character make 9.
    const std::string data("a\0b\r\n\xff中", 9);
    std::string error;
    ASSERT_TRUE(tv::fs::write_file_atomic(target, data, &error)) << error;
    EXPECT_EQ(tv::fs::read_file(target), data);

    ASSERT_TRUE(tv::fs::write_file_atomic(target, "", &error)) << error;
    // An empty file reads as an empty string, which differs from the nullopt of a failed read.
    EXPECT_EQ(tv::fs::read_file(target), "");
    EXPECT_EQ(TempDir::names(dir.path()), std::set<std::string>{"blob.bin"});
}

TEST(FsReadWrite, ReplacingKeepsPermissionBits) {
    TempDir dir;
    const auto target = dir.path() / "a.json";
    put(target, "old");
    // Set by chmod, which ignores the umask, so the starting mode is exact. The replacement is a
    // new file renamed into place, so the old bits survive only if they are carried over.
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    ASSERT_TRUE(tv::fs::write_file_atomic(target, "new"));
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(FsReadWrite, FailuresReportAndCleanUp) {
    TempDir dir;
    std::string error;
    EXPECT_FALSE(tv::fs::read_file(dir.path() / "missing", &error).has_value());
    EXPECT_NE(error.find("missing"), std::string::npos) << error;
    error.clear();
    // On Linux a folder can be opened for reading and fails only at the read itself, so this
    // covers a later error than the missing file does.
    EXPECT_FALSE(tv::fs::read_file(dir.path(), &error).has_value());
    EXPECT_FALSE(error.empty());

    // The rename fails when the target is a folder holding files: the folder stays and
    // the temporary file is gone.
    const auto folder = dir.path() / "data.json";
    stdfs::create_directory(folder);
    put(folder / "inner", "x");
    error.clear();
    EXPECT_FALSE(tv::fs::write_file_atomic(folder, "{}", &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(TempDir::names(dir.path()), std::set<std::string>{"data.json"});
    EXPECT_EQ(tv::fs::read_file(folder / "inner"), "x");

    error.clear();
    // The parent folder is missing and is not made on the way.
    EXPECT_FALSE(tv::fs::write_file_atomic(dir.path() / "no" / "such.json", "{}", &error));
    EXPECT_FALSE(error.empty());
}

// Both ways of creating a file exclusively: through an unnamed file, and through a named
// temporary one (what file systems without unnamed files get).
using CreateExclusive = bool (*)(const stdfs::path&, const std::function<std::string()>&,
                                 std::string_view, std::string*, std::string*, struct ::stat*);

// The parameter is the function under test, so each TEST_P below runs once per way.
class FsExclusive : public ::testing::TestWithParam<CreateExclusive> {
  protected:
    // Forwards to the chosen function. A function pointer carries no default arguments, so the
    // default for written has to be given here.
    bool create(const stdfs::path& dir, const std::function<std::string()>& make_name,
                std::string_view data, std::string* name, std::string* error,
                struct ::stat* written = nullptr) {
        return GetParam()(dir, make_name, data, name, error, written);
    }
};

TEST_P(FsExclusive, TakenNamesAreSkippedAndNothingElseStays) {
    TempDir dir;
    put(dir.path() / "r1.json", "old");
    // Counts the calls to the name maker: the first gives r1.json, which is taken, the second
    // r2.json, which is free.
    int draws = 0;
    std::string name, error;
    struct ::stat st {};
    ASSERT_TRUE(create(
        dir.path(), [&] { return "r" + std::to_string(++draws) + ".json"; }, "{\"v\":1}", &name,
        &error, &st))
        << error;
    EXPECT_EQ(name, "r2.json");
    EXPECT_EQ(tv::fs::read_file(dir.path() / "r1.json"), "old");  // never replaced
    EXPECT_EQ(tv::fs::read_file(dir.path() / "r2.json"), "{\"v\":1}");
    // The status describes the file now under the name.
    struct ::stat now {};
    ASSERT_EQ(::stat((dir.path() / "r2.json").c_str(), &now), 0);
    // An equal inode shows that the status belongs to the file now under the final name; 7 is the
    // byte length of the JSON text written above.
    EXPECT_EQ(st.st_ino, now.st_ino);
    EXPECT_EQ(st.st_size, 7);
    EXPECT_EQ(TempDir::names(dir.path()), (std::set<std::string>{"r1.json", "r2.json"}));

    // Every name taken: a failure, and no file left behind.
    EXPECT_FALSE(create(
        dir.path(), [] { return std::string("r1.json"); }, "x", &name, &error));
    // The name maker here returns the same taken name each time, so the call has to give up after
    // a limited number of tries instead of looping forever.
    EXPECT_NE(error.find("no free name"), std::string::npos) << error;
    EXPECT_EQ(TempDir::names(dir.path()), (std::set<std::string>{"r1.json", "r2.json"}));
    EXPECT_FALSE(create(
        dir.path() / "missing", [] { return std::string("a.json"); }, "x", &name, &error));
}

TEST_P(FsExclusive, FailedWriteLeavesNothing) {
    TempDir dir;
    std::string name, error;
    bool ok = true;
    {
        // The limit is process-wide, so it lives only for this block and is lifted before the
        // checks. 4096 bytes against 64 means the file is created but cannot be filled.
        tv::testing::FileSizeLimit limit(64);
        ASSERT_TRUE(limit.ok());
        ok = create(
            dir.path(), [] { return std::string("big.json"); }, std::string(4096, 'x'), &name,
            &error);
    }
    EXPECT_FALSE(ok);
    EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
    EXPECT_TRUE(TempDir::names(dir.path()).empty());
}

TEST_P(FsExclusive, ConcurrentWritersNeverShareAName) {
    TempDir dir;
    // 400 files share 4000 possible names, so roughly 20 pairs of first draws are expected to
    // collide.
    constexpr int kThreads = 8, kEach = 50;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                // Few names for many writers, so collisions really happen.
                std::mt19937 rng(static_cast<unsigned>(t * 1000 + i));
                std::string name, error;
                // Each file has its own seed, and i stays below 1000, so no two files share one.
                // The generator lives outside the name maker, so a retry draws the next number,
                // not the same one again.
                if (!create(
                        dir.path(), [&] { return std::to_string(rng() % 4000) + ".json"; },
                        std::to_string(t) + ":" + std::to_string(i), &name, &error))
                    ++failures;
            }
        });
    // Joined before the folder is read, so the listing is complete.
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    const auto names = TempDir::names(dir.path());
    EXPECT_EQ(names.size(), static_cast<std::size_t>(kThreads * kEach));
    std::set<std::string> contents;
    // Each writer stores its own "thread:index" text. A file overwritten by another writer would
    // lose a text and make this set smaller than 400.
    for (const auto& n : names) contents.insert(*tv::fs::read_file(dir.path() / n));
    EXPECT_EQ(contents.size(), names.size());  // no write landed over another
}

INSTANTIATE_TEST_SUITE_P(Ways, FsExclusive,
                         ::testing::Values(&tv::fs::create_file_exclusive,
                                           &tv::fs::create_file_exclusive_named),
                         [](const auto& info) {
                             // info.index follows the order of the values above, so the two must
                             // change together.
                             return std::string(info.index == 0 ? "Unnamed" : "Named");
                         });

TEST(FsCopy, KeepsContentAndModificationTime) {
    TempDir dir;
    const auto from = dir.path() / "src.txt";
    const auto to = dir.path() / "dst.txt";
    put(from, "课件内容");
    put(to, "older and longer content");
    // 400 days back cannot be mistaken for the time of the copy itself.
    const auto when = stdfs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
    stdfs::last_write_time(from, when);

    std::string error;
    ASSERT_TRUE(tv::fs::copy_file_keep_time(from, to, &error)) << error;
    EXPECT_EQ(tv::fs::read_file(to), "课件内容");
    // Compared with the source's time as read back, not with when, since the file system may store
    // times more coarsely than the clock gives them.
    EXPECT_EQ(stdfs::last_write_time(to), stdfs::last_write_time(from));

    EXPECT_FALSE(tv::fs::copy_file_keep_time(dir.path() / "missing", to, &error));
    EXPECT_FALSE(error.empty());
    // The source is missing, so the failed copy must not have emptied the existing target.
    EXPECT_EQ(tv::fs::read_file(to), "课件内容");
}

// Builds base with a real folder and three links: two lead to the outside folder, one absolute and
// one relative, and one stays within base.
class FsConfinement : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto& t = dir.path();
        // Makes base as well, which has to exist before links can be put in it.
        stdfs::create_directories(base / "sub");
        stdfs::create_directories(t / "outside");
        // Begins with the same letters as base, to catch a comparison of plain text prefixes.
        stdfs::create_directories(t / "basement");
        put(t / "outside" / "secret", "s");
        stdfs::create_directory_symlink(t / "outside", base / "escape");
        // A relative link is read from the folder that holds it, so this one points to base/sub.
        stdfs::create_directory_symlink("sub", base / "inlink");
        stdfs::create_directory_symlink("../outside", base / "relescape");
    }
    TempDir dir;
    // Initialised from dir, so it must stay declared after it.
    const stdfs::path base = dir.path() / "base";
};

TEST_F(FsConfinement, ResolveFollowsLinksAndCollapsesDots) {
    // Expected paths are built from dir.path(), so they match only while that path has no link in
    // it.
    const auto& t = dir.path();
    EXPECT_EQ(tv::fs::resolve(base / "." / "sub" / ".." / "sub"), base / "sub");
    EXPECT_EQ(tv::fs::resolve(base / "escape" / "secret"), t / "outside" / "secret");
    EXPECT_EQ(tv::fs::resolve(base / "relescape"), t / "outside");
    EXPECT_EQ(tv::fs::resolve(base / "inlink" / "new.txt"), base / "sub" / "new.txt");
    // A missing tail is kept as written, with its dots collapsed.
    EXPECT_EQ(tv::fs::resolve(base / "missing" / "x" / ".." / "y"), base / "missing" / "y");
    // ".." after a missing folder lands on a real link, which is then followed.
    EXPECT_EQ(tv::fs::resolve(base / "missing" / ".." / "escape"), t / "outside");
    // The parent of the root is the root itself.
    EXPECT_EQ(tv::fs::resolve("/.."), stdfs::path("/"));
    EXPECT_TRUE(tv::fs::resolve("relative/x").is_absolute());
}

TEST_F(FsConfinement, InsideComparesWholeSegments) {
    struct Case {
        stdfs::path child;
        bool inside;
    };
    const auto& t = dir.path();
    // Only the resolved end counts: the last row leaves base and comes back, so it is inside,
    // while paths through escape look inside and are not. Paths that do not exist get an answer
    // too.
    const std::vector<Case> cases = {
        {base, true},
        {base / "", true},
        {base / "sub", true},
        {base / "sub" / ".." / "sub" / "new.txt", true},
        {base / "inlink" / "f", true},
        {base / "missing" / "deeper", true},
        {base / "..", false},
        {base / ".." / "outside", false},
        {t / "basement", false},
        {t / "base2", false},
        {t, false},
        {base / "escape", false},
        {base / "escape" / "secret", false},
        {base / "relescape" / "secret", false},
        {base / "missing" / ".." / "escape", false},
        {base / "sub" / ".." / ".." / "base" / "sub", true},
    };
    for (const auto& c : cases) EXPECT_EQ(tv::fs::is_inside(base, c.child), c.inside) << c.child;
    // A base given with a trailing separator or through a link behaves the same.
    EXPECT_TRUE(tv::fs::is_inside(base / "", base / "sub"));
    // The base is resolved as well as the child, so a link to the outside folder contains that
    // folder's files.
    EXPECT_TRUE(tv::fs::is_inside(base / "escape", t / "outside" / "secret"));
    EXPECT_FALSE(tv::fs::is_inside(base / "sub", base));
}

TEST(FsNames, PlainName) {
    struct Case {
        std::string name;
        bool plain;
    };
    const std::vector<Case> cases = {
        {"teacher1", true},
        {"我的课件", true},
        {".hidden", true},
        {"a..b", true},
        {"...", true},
        {"", false},
        {".", false},
        {"..", false},
        {"a/b", false},
        {"a\\b", false},
        {"c:", false},
        {"/", false},
        {std::string("a\0b", 3), false},
    };
    // Only the exact names "." and ".." are refused for their dots; "a..b" and "..." are ordinary
    // names. Both kinds of slash, the colon and a null byte are refused.
    for (const auto& c : cases) EXPECT_EQ(tv::fs::is_plain_name(c.name), c.plain) << c.name;
}

TEST(FsNames, Utf8PathsRoundTrip) {
    const std::string s = "我的课件/teach/页面.html";
    // The slashes still separate folders after the conversion, so filename() yields only the last
    // part.
    const stdfs::path p = tv::fs::from_utf8(s);
    EXPECT_EQ(tv::fs::to_utf8(p), s);
    EXPECT_EQ(tv::fs::to_utf8(p.filename()), "页面.html");
}

}  // namespace
