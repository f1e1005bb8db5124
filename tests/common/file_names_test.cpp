#include "common/file_names.hpp"

#include <gtest/gtest.h>

namespace {

TEST(SafeName, RefusesWhatWindowsCannotHoldOrWhatHidesItself) {
    std::string hundred_wide;  // 100 code points, 300 bytes: more than a file name holds
    for (int i = 0; i < 100; ++i) hundred_wide += "字";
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
    const std::vector<std::string> accepted = {
        "teach", "CONSOLE", "COM10", "COM0", "LPT",       "conf.d",
        "x.CON", ".hidden", "第1课", "a b",  "name.html", std::string(100, 'x'),
    };
    for (const auto& name : accepted) EXPECT_TRUE(tv::names::is_safe_name(name)) << name;
}

}  // namespace
