/*
 * Checks the crash-safe writer through files in a fresh temporary folder. The first test runs a
 * table of cases: each row sets up the target, calls write_atomic, then compares the status, the
 * content and the folder listing. The others cover a leftover temporary file, the permission bits
 * of new files, and the rename that refuses to replace. Listing the whole folder matters as much
 * as reading the target, since it exposes a temporary file left behind.
 */
#include "common/atomic_write.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/fs.hpp"
#include "common/secret_file.hpp"
#include "common/temp_dir.hpp"

namespace {

namespace stdfs = std::filesystem;
using tv::fs::AtomicWriteOptions;
using Status = tv::fs::AtomicWriteResult::Status;
using tv::testing::TempDir;

// The unnamed stream is destroyed at the end of the statement, so the data is flushed and closed
// before the caller's next step.
void put(const stdfs::path& p, const std::string& data) {
    std::ofstream(p, std::ios::binary) << data;
}

struct Case {
    const char* name;
    std::optional<std::string> before;  // the target's content first; nullopt: no target
    bool replace;
    bool block_temp;  // a folder sits at the fixed temporary name, so the write fails
    Status status;
    std::optional<std::string> after;  // the target's content afterwards
};

TEST(AtomicWrite, WritesRefusesAndFailsWithoutHarm) {
    const std::vector<Case> cases = {
        {"new file", std::nullopt, true, false, Status::written, "new"},
        {"replaces", "old", true, false, Status::written, "new"},
        {"no-replace makes a new file", std::nullopt, false, false, Status::written, "new"},
        {"no-replace keeps an existing file", "old", false, false, Status::exists, "old"},
        {"failed write keeps the old content", "old", true, true, Status::failed, "old"},
        {"failed write makes no file", std::nullopt, true, true, Status::failed, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const stdfs::path target = dir.path() / "data.json";
        if (c.before) put(target, *c.before);
        AtomicWriteOptions options{.replace = c.replace};
        if (c.block_temp) {
            // A folder at this name cannot be opened for writing, even by root, which a read-only
            // folder would not guarantee. It also makes the failing path known, so result.path can
            // be compared below.
            options.temp = dir.path() / "data.json.tmp";
            stdfs::create_directory(options.temp);
        }
        const auto result = tv::fs::write_atomic(target, "new", options);

        EXPECT_EQ(result.status, c.status) << result.text();
        EXPECT_EQ(result.ok(), c.status == Status::written);
        if (c.status == Status::failed) {
            EXPECT_NE(result.error, 0);
            EXPECT_EQ(result.path, options.temp);
        }
        // Both sides are optionals: a missing target reads as nullopt and equals an unset after,
        // so this line also proves that no file was made.
        EXPECT_EQ(tv::fs::read_file(target), c.after);
        // Nothing is left beside the target but what the test put there.
        std::set<std::string> expected;
        if (c.after) expected.insert("data.json");
        if (c.block_temp) expected.insert("data.json.tmp");
        EXPECT_EQ(TempDir::names(dir.path()), expected);
    }
}

TEST(AtomicWrite, FixedTemporaryNameOverwritesALeftover) {
    TempDir dir;
    const stdfs::path target = dir.path() / "accounts.json";
    const stdfs::path temp = dir.path() / "accounts.json.tmp";
    // The leftover is longer than "{}", so writing without truncation would leave its tail in the
    // target.
    put(temp, "left over from a crash, and longer than the new content");

    const auto result = tv::fs::write_atomic(target, "{}", {.temp = temp});
    ASSERT_TRUE(result.ok()) << result.text();
    EXPECT_EQ(tv::fs::read_file(target), "{}");
    EXPECT_FALSE(stdfs::exists(temp));
}

TEST(AtomicWrite, NewFileModeAndSecretFiles) {
    TempDir dir;
    const stdfs::path secret = dir.path() / "key";
    std::string error;
    ASSERT_TRUE(tv::fs::write_secret_file_atomic(secret, "k", &error)) << error;
    struct stat st {};
    ASSERT_EQ(::stat(secret.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0077, 0u);

    const stdfs::path shared = dir.path() / "shared";
    ASSERT_TRUE(tv::fs::write_atomic(shared, "s", {.mode = 0640}).ok());
    ASSERT_EQ(::stat(shared.c_str(), &st), 0);
    // 0707 keeps the owner and other bits. With umask 022 the file is 0640 and with 077 it is
    // 0600; both give 0600 here.
    EXPECT_EQ(st.st_mode & 0707, 0600u);  // the group bits depend on the umask
}

TEST(AtomicWrite, RenameNoReplace) {
    TempDir dir;
    put(dir.path() / "a", "a");
    put(dir.path() / "b", "b");
    EXPECT_EQ(tv::fs::rename_no_replace(dir.path() / "a", dir.path() / "b"), EEXIST);
    EXPECT_EQ(tv::fs::read_file(dir.path() / "b"), "b");
    // Works only if the refused rename above left "a" in place.
    EXPECT_EQ(tv::fs::rename_no_replace(dir.path() / "a", dir.path() / "c"), 0);
    EXPECT_EQ(TempDir::names(dir.path()), (std::set<std::string>{"b", "c"}));
    EXPECT_EQ(tv::fs::rename_no_replace(dir.path() / "gone", dir.path() / "d"), ENOENT);
}

}  // namespace
