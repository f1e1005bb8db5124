/*
 * Checks the tv::Regex wrapper through its matching calls: full_match gives a yes or no for the
 * whole subject, search gives the first match from a byte offset, and find_all and replace walk
 * over the matches in turn. Offsets are bytes into the UTF-8 subject, yet matching and stepping go
 * by whole characters. A bad pattern throws in the constructor, while a bad subject or an
 * exhausted match limit counts as no match, so callers need no error path when matching.
 */
#include "common/regex.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <utility>

namespace {

using tv::Regex;

// (begin, end) byte offsets of every match.
std::vector<std::pair<std::size_t, std::size_t>> spans(const Regex& re, std::string_view s) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    for (const auto& m : re.find_all(s)) out.emplace_back(m.begin, m.end);
    return out;
}

TEST(Regex, FullMatchSpansTheWholeSubject) {
    struct Case {
        const char* pattern;
        std::string subject;
        bool full;
    };
    const std::vector<Case> cases = {
        {"abc", "abc", true},     {"abc", "abc\n", false},  // no trailing newline allowance
        {"abc$", "abc\n", false}, {"abc", "xabc", false},  {"abc", "abcx", false},
        {"a|ab", "ab", true},  // a shorter alternative does not end the attempt
        {"[0-9]+", "123", true},  {"", "", true},          {"", "a", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Regex(c.pattern).full_match(c.subject), c.full)
            << c.pattern << " ~ " << c.subject;
    }
    // search, unlike full_match, lets "$" match before a final newline.
    const auto m = Regex("abc$").search("abc\n");
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->begin, 0u);
    EXPECT_EQ(m->end, 3u);
}

TEST(Regex, ClassesAreUnicodeAware) {
    const auto space = Regex(R"(\s)").search("中\u3000文");
    ASSERT_TRUE(space.has_value());
    // 中 takes bytes 0 to 2 and U+3000 the next three, so the space spans 3 to 6.
    EXPECT_EQ(space->begin, 3u);
    EXPECT_EQ(space->end, 6u);
    EXPECT_TRUE(Regex(R"(\s+)").full_match("\u00a0\u3000 \t"));
    EXPECT_TRUE(Regex(R"(\d+)").full_match("١٢٣"));
    EXPECT_TRUE(Regex(R"(\w+)").full_match("中文abc_1"));
    EXPECT_FALSE(Regex(R"(\w)").full_match("-"));
    EXPECT_TRUE(Regex("^.$").full_match("😀"));  // one character, four bytes
    EXPECT_TRUE(Regex("äbc", Regex::kCaseless).full_match("ÄBC"));
}

TEST(Regex, FlagsChangeAnchorsAndDot) {
    // Without kMultiline, ^ matches only at the start of the subject, so the b on the second line
    // is missed.
    EXPECT_EQ(Regex("^b$").find_all("a\nb\nc").size(), 0u);
    EXPECT_EQ(Regex("^b$", Regex::kMultiline).find_all("a\nb\nc").size(), 1u);
    EXPECT_FALSE(Regex("a.b").full_match("a\nb"));
    EXPECT_TRUE(Regex("a.b", Regex::kDotAll).full_match("a\nb"));
}

TEST(Regex, GroupsAndOffsets) {
    const Regex re("(a)|(b)");
    const auto m = re.search("xxb");
    ASSERT_TRUE(m.has_value());
    // Entry 0 is the whole match, so two groups in the pattern give three entries. The checks
    // below index them and need this size.
    ASSERT_EQ(m->groups.size(), 3u);
    EXPECT_EQ(m->begin, 2u);
    EXPECT_EQ(m->end, 3u);
    EXPECT_FALSE(m->groups[1].has_value());  // unset, not empty
    EXPECT_EQ(m->group(2), "b");
    // A group number the pattern lacks gives empty text, not an error.
    EXPECT_EQ(m->group(7), "");

    const auto from = Regex("a").search("aba", 1);
    ASSERT_TRUE(from.has_value());
    EXPECT_EQ(from->begin, 2u);
    // Offset 4 is past the end of a three-byte subject and gives no match. Offset 2 of "ab" below
    // is exactly the end, where an empty match is still possible.
    EXPECT_FALSE(Regex("a").search("aba", 4).has_value());
    EXPECT_FALSE(Regex(".").search("中", 1).has_value());  // inside a character
    const auto at_end = Regex("$").search("ab", 2);
    ASSERT_TRUE(at_end.has_value());
    EXPECT_EQ(at_end->begin, 2u);
}

TEST(Regex, FindAllStepsOverEmptyMatchesByCharacter) {
    using Spans = std::vector<std::pair<std::size_t, std::size_t>>;
    // As re.findall(r"x*", "中x文") gives ['', 'x', '', '']: 中 is bytes 0-3, 文 is 4-7.
    EXPECT_EQ(spans(Regex("x*"), "中x文"), (Spans{{0, 0}, {3, 4}, {4, 4}, {7, 7}}));
    EXPECT_EQ(spans(Regex(""), "中文"), (Spans{{0, 0}, {3, 3}, {6, 6}}));
    EXPECT_EQ(spans(Regex("a"), "aa中a"), (Spans{{0, 1}, {1, 2}, {5, 6}}));
    EXPECT_EQ(spans(Regex("a"), ""), Spans{});
}

TEST(Regex, ReplaceUsesCallbackTextLiterally) {
    const Regex re(R"((\w+)@(\w+))");
    const std::string out = re.replace("to a@b, c@d.", [](const Regex::Match& m) {
        return "$1\\" + std::string(m.group(2)) + "\\0";
    });
    EXPECT_EQ(out, "to $1\\b\\0, $1\\d\\0.");

    const Regex digits(R"((\d+))");
    EXPECT_EQ(
        digits.replace("第1章第22节",
                       [](const Regex::Match& m) { return "<" + std::string(m.group(1)) + ">"; }),
        "第<1>章第<22>节");
    EXPECT_EQ(Regex("").replace("中文", [](const Regex::Match&) { return "-"; }), "-中-文-");
    // Empty matches at 0 and 1 put a dash before a and b. The x at 2 to 3 becomes one dash, the
    // empty match at 3 adds another, and the end of the subject adds the last.
    EXPECT_EQ(Regex("x*").replace("abxd", [](const Regex::Match&) { return "-"; }), "-a-b--d-");
    EXPECT_EQ(digits.replace("none", [](const Regex::Match&) { return "!"; }), "none");
}

TEST(Regex, InvalidInputs) {
    EXPECT_THROW(Regex("("), std::invalid_argument);
    EXPECT_THROW(Regex("[a-"), std::invalid_argument);
    // A subject that is not UTF-8 never matches and never breaks the caller.
    const std::string bad = "a\xff";
    const Regex a("a");
    EXPECT_FALSE(a.search(bad).has_value());
    EXPECT_FALSE(a.full_match(bad));
    EXPECT_TRUE(a.find_all(bad).empty());
    EXPECT_EQ(a.replace(bad, [](const Regex::Match&) { return "b"; }), bad);
}

TEST(Regex, RunawayBacktrackingEndsAsNoMatch) {
    // Exponential on a backtracking engine; the match limit turns it into a plain "no".
    const Regex re("^(\\w+\\s?)*$");
    // The final "!" fits neither \w nor \s, so "no" is also the true answer, not just what the
    // limit yields.
    const std::string subject = std::string(5000, 'a') + " " + std::string(40, 'b') + "!";
    EXPECT_FALSE(re.search(subject).has_value());
    EXPECT_FALSE(re.full_match(subject));
}

TEST(Regex, MovedRegexStillMatches) {
    Regex a("b+");
    // The compiled pattern must survive two moves, into b and then into the vector.
    Regex b(std::move(a));
    std::vector<Regex> list;
    list.push_back(std::move(b));
    EXPECT_EQ(list[0].find_all("abbcb").size(), 2u);
}

}  // namespace
