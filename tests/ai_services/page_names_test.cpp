// File names of generated pages and the teacher-folder guard.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <ctime>
#include <filesystem>

#include "ai_services/page_names.hpp"
#include "common/time.hpp"

namespace tv::ai_services {
namespace {
namespace stdfs = std::filesystem;

// Checks the naming functions with tables of inputs and exact results, from cleaning a single name
// to building a page name with suffix and time stamp. These tests are pure string checks and share
// no state. The last test differs: it builds a real temporary folder tree with a symbolic link,
// because the folder guard has to be tried against the file system.
TEST(PageNamesTest, SafeFilename) {
    // Both kinds of slash separate components and only the last one is kept; leading dots then go,
    // and an empty rest becomes "unnamed". Replaced characters are not merged: in the
    // fifth-from-last style of "测验（一）!.html", the closing bracket and the exclamation mark give
    // two underscores.
    const std::pair<const char*, const char*> cases[] = {
        {"../作业 1.html", "作业_1.html"},
        {"..", "unnamed"},
        {"a\\b\\c d.txt", "c_d.txt"},
        {"...hidden", "hidden"},
        {"x/", "unnamed"},
        {"测验（一）!.html", "测验_一__.html"},
        {"Ünïcödé-№5.html", "Ünïcödé-_5.html"},
        {"tab\there", "tab_here"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(safe_filename(in), out) << in;
    EXPECT_EQ(safe_filename("/", "page"), "page");
}

TEST(PageNamesTest, PageFileNameForcesHtmlAndAddsTheSuffix) {
    // Only the final extension is examined: .html stays in its own spelling, another one is
    // replaced, so archive.tar.gz loses just .gz. The suffix goes in front of the extension.
    const std::pair<const char*, const char*> cases[] = {
        {"quiz", "quiz_flash.html"},
        {"quiz.HTML", "quiz_flash.HTML"},
        {"notes.txt", "notes_flash.html"},
        {"archive.tar.gz", "archive.tar_flash.html"},
        {".env", "env_flash.html"},  // a leading dot is no extension, and then goes
        {"../../etc/passwd", "passwd_flash.html"},
        {"第一课 练习.htm", "第一课_练习_flash.html"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(page_file_name(in, "flash"), out) << in;
}

TEST(PageNamesTest, BaseFromPrompt) {
    EXPECT_EQ(page_base_from_prompt("生成一个单选题练习页面，包含5道题"), "生成一个单选题练习页面");
    EXPECT_EQ(page_base_from_prompt("！？。，、"), "新页面");
    EXPECT_EQ(page_base_from_prompt(""), "新页面");
    // Leading blanks are skipped and the first run ends at the next space, so the later Chinese
    // word is not used.
    EXPECT_EQ(page_base_from_prompt("  Quiz2 about 三角形"), "Quiz2");
    // The run is cut at 20 characters, not bytes; the two extra characters are dropped.
    EXPECT_EQ(page_base_from_prompt("一二三四五六七八九十一二三四五六七八九十超出"),
              "一二三四五六七八九十一二三四五六七八九十");
    // Letters outside ASCII and the CJK block end a run.
    EXPECT_EQ(page_base_from_prompt("éa1"), "a1");
}

TEST(PageNamesTest, StampedName) {
    std::tm tm{};
    // tm counts years from 1900 and months from 0, so 125 and 2 mean March 2025.
    tm.tm_year = 125;
    tm.tm_mon = 2;
    tm.tm_mday = 1;
    tm.tm_hour = 14;
    tm.tm_min = 3;
    tm.tm_sec = 9;
    // With -1, mktime works out daylight saving itself. It reads the fields as local time, so the
    // expected stamp holds in any time zone as long as the name is formatted in local time too.
    tm.tm_isdst = -1;
    const auto when = std::chrono::system_clock::from_time_t(std::mktime(&tm));
    EXPECT_EQ(stamped_page_name("生成一个单选题练习页面", "flash", when),
              "生成一个单选题练习页面_flash_20250301_140309.html");
}

TEST(PageNamesTest, TeacherPathStaysInTheTeachersFolder) {
    std::string pattern = "/tmp/tv_names_XXXXXX";
    // mkdtemp writes the chosen name into the buffer, so pattern has to be a modifiable string.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    // Resolves links in the temporary path itself, so that the expected paths compare equal to
    // resolved results.
    const stdfs::path dir = stdfs::canonical(pattern);
    const Paths paths = Paths::for_program_folder(dir);
    const stdfs::path root = paths.template_folder();
    stdfs::create_directories(root / "teach" / "unit1");
    stdfs::create_directories(root / "teacher2" / "secret");
    // A link inside the teacher's own folder that leads out of it: "link/secret" contains no "..",
    // so only resolving links reveals the escape.
    stdfs::create_symlink(root / "teacher2", root / "teach" / "link");

    EXPECT_EQ(safe_join_teacher_path(paths, "teach", ""), root / "teach");
    // The target need not exist yet, as the new folder here does not.
    EXPECT_EQ(safe_join_teacher_path(paths, "teach", "unit1/new"), root / "teach/unit1/new");
    EXPECT_EQ(safe_join_teacher_path(paths, "teach", "unit1\\..\\unit1"), root / "teach/unit1");
    // teacher2 and teach2 begin with "teach", so comparing paths as plain string prefixes would
    // wrongly accept them.
    for (const char* out : {"../teacher2/secret", "..\\teacher2", "link/secret", "/etc",
                            "unit1/../../teacher2", "../teach2"})
        EXPECT_EQ(safe_join_teacher_path(paths, "teach", out), std::nullopt) << out;
    // The teacher must be a single plain folder name; an empty one or a dot would otherwise make
    // the shared root the permitted folder.
    for (const char* teacher : {"", ".", "..", "a/b", "a\\b", "c:"})
        EXPECT_EQ(safe_join_teacher_path(paths, teacher, ""), std::nullopt) << teacher;
    stdfs::remove_all(dir);
}

}  // namespace
}  // namespace tv::ai_services
