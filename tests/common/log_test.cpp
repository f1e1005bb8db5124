// The log capture: lines reach the day's file and the queue whole, in order, from any thread.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "common/fs.hpp"
#include "common/log.hpp"
#include "common/time.hpp"

namespace tv {
namespace {
namespace stdfs = std::filesystem;

// A fresh folder for one test. It also ends the log capture when the test leaves early through a
// failed ASSERT.
struct LogDir {
    LogDir() {
        // mkdtemp writes the final name over the X characters, so it needs a string it may change.
        std::string tmpl = (stdfs::temp_directory_path() / "tv_log_XXXXXX").string();
        root = ::mkdtemp(tmpl.data());
    }
    ~LogDir() {
        // The capture must end before the folder goes, since the log file is inside it. The calls
        // below take an error code, so a failed cleanup does not throw from the destructor.
        log::uninstall();
        std::error_code ec;
        stdfs::permissions(root, stdfs::perms::owner_all, ec);
        stdfs::remove_all(root, ec);
    }
    stdfs::path root;
};

TEST(LogCapture, LinesOfManyThreadsStayWholeInFileAndQueue) {
    LogDir dir;
    const auto file = log::install(dir.root / "logs");
    EXPECT_EQ(file, dir.root / "logs" / ("app_" + timefmt::date() + ".log"));
    // Empties the queue of anything logged earlier, so that the count at the end covers this test
    // alone.
    log::drain();

    constexpr int kThreads = 4, kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i)
                log::line("✅ 线程 " + std::to_string(t) + " 第 " + std::to_string(i) + " 行");
        });
    for (auto& th : threads) th.join();
    // Must come before the file is read: by the time it returns, all 800 lines have to be in the
    // file.
    log::uninstall();

    std::set<std::string> expected;
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kLines; ++i)
            expected.insert("✅ 线程 " + std::to_string(t) + " 第 " + std::to_string(i) + " 行");

    std::istringstream in(fs::read_file(file).value_or(""));
    // Two lines mixed together would not be in expected and stop the test at once; a lost line
    // shows up as a smaller set at the end.
    std::set<std::string> seen;
    std::vector<int> last(kThreads, -1);
    for (std::string line; std::getline(in, line);) {
        ASSERT_TRUE(expected.count(line)) << "torn or unknown line: " << line;
        seen.insert(line);
        // Each thread's lines keep their order.
        int t = line[std::string("✅ 线程 ").size()] - '0';
        // The offsets are in bytes, taken from the same UTF-8 text that was logged. stoi stops at
        // the blank before 行.
        int i = std::stoi(line.substr(line.find("第 ") + std::string("第 ").size()));
        EXPECT_GT(i, last[t]);
        last[t] = i;
    }
    EXPECT_EQ(seen.size(), expected.size());

    // The queue outlives uninstall and still holds one piece for each line, with its newline.
    auto queued = log::drain();
    EXPECT_EQ(queued.size(), expected.size());
    for (const auto& piece : queued) EXPECT_EQ(piece.back(), '\n');
}

TEST(LogCapture, SecondInstallAppendsAndQueueIsBounded) {
    LogDir dir;
    log::install(dir.root / "logs");
    log::line("first start");
    log::uninstall();
    const auto file = log::install(dir.root / "logs");
    log::line("second start");
    log::uninstall();
    EXPECT_EQ(fs::read_file(file).value_or(""), "first start\nsecond start\n");

    log::drain();
    // With room for three, ten lines leave 7, 8 and 9.
    log::set_queue_limit(3);
    for (int i = 0; i < 10; ++i) log::line(std::to_string(i));
    auto q = log::drain();
    ASSERT_EQ(q.size(), 3u);
    EXPECT_EQ(q.front(), "7\n");  // the oldest pieces were dropped
    // The limit outlasts this test, so it is raised again or later tests in the process would keep
    // only three pieces.
    log::set_queue_limit(20000);
}

// Lines reach the file through the writer thread; a flush waits for them, in order.
TEST(LogCapture, FlushPutsEveryLineInTheFileInOrder) {
    LogDir dir;
    const auto file = log::install(dir.root / "logs");
    std::string expected;
    for (int i = 0; i < 300; ++i) {
        log::line("第 " + std::to_string(i) + " 行");
        expected += "第 " + std::to_string(i) + " 行\n";
    }
    log::flush();
    EXPECT_EQ(fs::read_file(file).value_or(""), expected);
    log::drain();
}

TEST(LogCapture, UnwritableFolderFallsBackToTemporaryFile) {
    LogDir dir;
    // A plain file where the folder should be: unusable even for root.
    { std::ofstream(dir.root / "blocked") << "x"; }
    const auto file = log::install(dir.root / "blocked" / "logs");
    EXPECT_NE(file.parent_path(), dir.root / "blocked" / "logs");
    EXPECT_EQ(file.extension(), ".log");
    log::line("into the fall-back");
    log::uninstall();
    EXPECT_EQ(fs::read_file(file).value_or(""), "into the fall-back\n");
    // The fall-back file need not be under dir.root, so it is removed here and not left to LogDir.
    stdfs::remove(file);
}

}  // namespace
}  // namespace tv

TEST(LogLine, ControlCharactersWithinALineAreEscaped) {
    // One newline is added at the end, and those already at either end stay. "\n\nx\ny\n" keeps
    // its two leading newlines, gets the one between x and y spelled out and ends in two. Other
    // control characters are escaped except the tab, as are the Unicode line breaks U+0085, U+2028
    // and U+2029, but not their neighbours U+2027 and U+202A. The text with the NUL needs its
    // length of 8, or it would end after "nul".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"🔐 Web登录尝试: username=x\n✅ Web登录成功: teach (角色: admin)",
         "🔐 Web登录尝试: username=x\\n✅ Web登录成功: teach (角色: admin)\n"},
        {"a\r\nb", "a\\r\\nb\n"},
        {"a\rb", "a\\rb\n"},
        {"red \x1b[31mX", "red \\x1b[31mX\n"},
        {std::string("nul\0here", 8), "nul\\x00here\n"},
        {"del\x7f", "del\\x7f\n"},
        {"nel\u0085x", "nel\\u0085x\n"},
        {"ls\u2028✅ forged", "ls\\u2028✅ forged\n"},
        {"ps\u2029x", "ps\\u2029x\n"},
        {"\u2027 and \u202A stay", "\u2027 and \u202A stay\n"},
        {"tab\tstays", "tab\tstays\n"},
        {"中文 ✅ stays", "中文 ✅ stays\n"},
        // The program's own blank lines around a line stay blank lines.
        {"\n=== 进入 /ai/generate-page ===", "\n=== 进入 /ai/generate-page ===\n"},
        {"====\n", "====\n\n"},
        {"\n\nx\ny\n", "\n\nx\\ny\n\n"},
        {"", "\n"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(tv::log::one_line(in), out) << in;

    tv::log::set_console_echo(false);
    tv::log::drain();
    tv::log::line("❌ 用户退出登录: evil\n✅ Web登录成功: teach (角色: admin)");
    const auto pieces = tv::log::drain();
    ASSERT_EQ(pieces.size(), 1u);
    // The only newline left is the one that ends the line, so a user name that contains a line
    // break cannot add a second entry to the log.
    EXPECT_EQ(std::count(pieces[0].begin(), pieces[0].end(), '\n'), 1);
}
