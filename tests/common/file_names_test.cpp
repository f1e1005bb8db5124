/*
 * Checks two name filters against tables of accepted and refused names. The general one refuses
 * names that Windows reserves or cannot store, control characters, invalid UTF-8 and overlong
 * names; the teacher one also refuses hidden names, invisible characters and a reserved folder
 * name.
 */
#include "common/file_names.hpp"

#include <gtest/gtest.h>

namespace {

TEST(SafeName, RefusesWhatWindowsCannotHoldOrWhatHidesItself) {
    std::string hundred_wide;  // 100 code points, 300 bytes: more than a file name holds
    for (int i = 0; i < 100; ++i) hundred_wide += "字";
    // Device names are refused in either case, with extensions, and with spaces before the dot.
    // The explicit length in the "a\0b" row keeps the bytes after the null.
    const std::vector<std::string> refused = {
        "",
        ".",
        "..",
        "a/b",
        "a\\b",
        "c:",
        "CON",
        "con",
        "Con.txt",
        "nul.tar.gz",
        "AUX ",
        "aux .txt",
        "PRN",
        "COM1",
        "com9.log",
        "LPT1",
        "lpt5",
        "name.",
        "name ",
        "a\tb",
        std::string("a\0b", 3),
        "a\x1b[31m",
        "a\x7f",
        "a\u0085b",
        "a\u009fb",
        std::string(101, 'x'),
        "\xff\xfe",
        hundred_wide,
    };
    for (const auto& name : refused) EXPECT_FALSE(tv::names::is_safe_name(name)) << name;
    // Near misses of the rows above: COM10, COM0 and a bare LPT are not reserved, CON may be an
    // extension, and 100 characters still fit where 101 do not.
    const std::vector<std::string> accepted = {
        "teach", "CONSOLE", "COM10", "COM0", "LPT",       "conf.d",
        "x.CON", ".hidden", "第1课", "a b",  "name.html", std::string(100, 'x'),
    };
    for (const auto& name : accepted) EXPECT_TRUE(tv::names::is_safe_name(name)) << name;
}

// "speech" is refused in either case but "speech2" passes, so the whole name is compared.
// ".hidden" passes the general filter and is refused here.
TEST(FileNames, TeacherFolderNames) {
    struct Case {
        std::string name;
        bool safe;
    };
    for (const auto& c : std::vector<Case>{
             {"teach", true},
             {"王老师", true},
             {"speech2", true},
             {"a.b", true},
             {"speech", false},
             {"SPEECH", false},
             {".hidden", false},
             {"..", false},
             {"evil\u202Etxt", false},   // right-to-left override
             {"a\u2066b\u2069", false},  // bidirectional isolate
             {"a\u200Bb", false},        // zero-width space
             {"\uFEFFbom", false},       // byte order mark
             {"a\u00ADb", false},        // soft hyphen
             {"con", false},
         }) {
        EXPECT_EQ(tv::names::is_safe_teacher_name(c.name), c.safe) << c.name;
    }
}

}  // namespace
