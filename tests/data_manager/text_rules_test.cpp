/*
 * Checks the pure text rules for file names, phone numbers and email addresses. Each test runs a
 * table of inputs and expected results through one function and prints the input when a row fails.
 * No state is shared, so the rows can be read and extended independently.
 */
#include "data_manager/text_rules.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tv::data {
namespace {

std::string repeat(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

TEST(SecureFilename, KeepsSafeCharactersAndTheExtension) {
    struct Case {
        std::string input;
        std::string expected;
    };
    // Replaced characters become one underscore each and are not merged: in "my file (1).txt" the
    // space and the bracket give "__". The limit of 100 applies to the part before the last dot,
    // so a cut name is 104 characters with ".txt". Separators are replaced even after that dot
    // ("x.y/z" gives "x.y_z"), while a space there stays.
    const std::vector<Case> cases = {
        {"my file (1).txt", "my_file__1_.txt"},
        {"报告 2024.docx", "报告_2024.docx"},
        {"../x.html", ".._x.html"},
        {"a.b c", "a.b c"},  // the extension is appended as it is
        {repeat("a", 150) + ".txt", repeat("a", 100) + ".txt"},
        {repeat("数", 150) + ".txt", repeat("数", 100) + ".txt"},  // characters, not bytes
        {"a/b.tar.gz", "a_b.tar.gz"},
        {"x.y/z", "x.y_z"},
        {"dir\\evil.sh", "dir_evil.sh"},
        {".profile", ".profile"},
        {"..", ".."},
        {"Ünïcødé-ß_Δ.md", "Ünïcødé-ß_Δ.md"},  // letters of any script are kept
        {"한글（全角）.txt", "한글_全角_.txt"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(secure_filename(c.input), c.expected) << c.input;
    }
}

TEST(ContactChecks, PhoneNeedsElevenDigitsStartingWith1Then3To9) {
    struct Case {
        const char* text;
        bool valid;
    };
    // The whole text must match. The row ending in a newline guards against a pattern whose end
    // anchor tolerates one; 128... fails on its second digit alone.
    const std::vector<Case> cases = {
        {"13812345678", true},    {"19912345678", true},
        {"12812345678", false},   {"1381234567", false},
        {"138123456789", false},  {"23812345678", false},
        {"13812345678\n", false}, {" 13812345678", false},
        {"1381234567a", false},   {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_valid_phone(c.text), c.valid) << c.text;
}

TEST(ContactChecks, EmailNeedsLocalPartDomainAndTwoLetterLabel) {
    struct Case {
        const char* text;
        bool valid;
    };
    // The digit in "c0m" fails because the last label takes letters only, while digits and hyphens
    // are fine in earlier labels such as "mail-1".
    const std::vector<Case> cases = {
        {"a.b_c%d+e-f@mail-1.example.com", true},
        {"teacher@school.cn", true},
        {"x@y.c", false},  // last label of one letter
        {"a b@x.com", false},
        {"ab@x.com ", false},
        {"ab@x.com\n", false},
        {"ab@@x.com", false},
        {"ab@x.c0m", false},
        {"@x.com", false},
        {"张@x.com", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_valid_email(c.text), c.valid) << c.text;
}

}  // namespace
}  // namespace tv::data
