/*
 * Runs tables of awkward strings through the tv::text helpers, from cutting by character to
 * integer parsing, slice ranges and file extensions. Broken bytes count as characters but are kept
 * as they are when text is cut, trimmed or lowered. Bad or out-of-range input shows in the result,
 * as an empty string, nullopt or a clamped range, and the rows sit on the limits where that
 * starts.
 */
#include "common/text.hpp"

#include <gtest/gtest.h>

#include <climits>

namespace {

namespace text = tv::text;

TEST(TextCodePoints, CountsAndCutsByCharacter) {
    const std::string s = "中文😀ab";  // 3 + 3 + 4 + 1 + 1 bytes
    ASSERT_EQ(s.size(), 12u);
    EXPECT_EQ(text::length(s), 5u);
    EXPECT_EQ(text::left(s, 0), "");
    EXPECT_EQ(text::left(s, 3), "中文😀");
    EXPECT_EQ(text::left(s, 100), s);
    // Start and count are in characters: skipping 中 and 文 lands on 😀, which is one character of
    // four bytes. A start at or past the end, as below, gives empty text.
    EXPECT_EQ(text::substr(s, 2, 2), "😀a");
    EXPECT_EQ(text::substr(s, 1), "文😀ab");
    EXPECT_EQ(text::substr(s, 5, 3), "");
    EXPECT_EQ(text::substr(s, 9), "");
    EXPECT_EQ(text::to_u32(s), U"中文😀ab");
    EXPECT_EQ(text::to_utf8(text::to_u32(s)), s);
}

TEST(TextCodePoints, InvalidBytesCountAsReplacementCharacters) {
    // The literal is split because a hex escape takes every hex digit that follows, so "\xffb"
    // would be read as one oversized escape.
    const std::string bad =
        "a\xff"
        "b\xe4\xb8";  // stray byte, then a cut-off character
    EXPECT_EQ(text::to_u32(bad), U"a\uFFFDb\uFFFD");
    EXPECT_EQ(text::length(bad), 4u);
    // left cuts the original bytes: the bad byte counts as one character but is kept, not turned
    // into U+FFFD.
    EXPECT_EQ(text::left(bad, 3),
              "a\xff"
              "b");
    EXPECT_EQ(text::to_utf8(char32_t{0xD800}), "\uFFFD");  // a lone surrogate is no character
}

TEST(TextCodePoints, ValidUtf8) {
    struct Case {
        std::string bytes;
        bool valid;
    };
    const std::vector<Case> cases = {
        {"", true},
        {"plain", true},
        {"中文😀", true},
        {"\xff", false},
        {"\xe4\xb8", false},          // truncated
        {"\xc0\xaf", false},          // overlong '/'
        {"\xed\xa0\x80", false},      // UTF-16 surrogate
        {"\xf4\x90\x80\x80", false},  // beyond U+10FFFF
    };
    for (const auto& c : cases) EXPECT_EQ(text::is_valid_utf8(c.bytes), c.valid) << c.bytes;
}

TEST(TextClasses, WhiteSpace) {
    struct Case {
        char32_t cp;
        bool space;
    };
    const std::vector<Case> cases = {
        {U' ', true},    {U'\t', true},   {U'\n', true},  {0x1C, true},   {0x1F, true},
        {0x85, true},    {0xA0, true},    {0x2028, true}, {0x3000, true}, {U'a', false},
        {0x200B, false}, {0xFEFF, false}, {U'_', false},
    };
    for (const auto& c : cases) {
        // The cast prints the code point as a number; C++20 does not let a char32_t be streamed to
        // a narrow stream.
        EXPECT_EQ(text::is_space(c.cp), c.space) << std::hex << static_cast<uint32_t>(c.cp);
    }
}

TEST(TextClasses, LetterOrDigit) {
    struct Case {
        char32_t cp;
        bool alnum;
    };
    // Numbers that are not plain digits count too, such as ², ½ and Ⅻ, but the underscore does
    // not, unlike \w in a regex.
    const std::vector<Case> cases = {
        {U'a', true},  {U'Z', true},    {U'7', true},  {U'中', true},  {U'é', true},  {U'²', true},
        {U'½', true},  {U'Ⅻ', true},    {U'٣', true},  {U'ß', true},   {U'_', false}, {U'-', false},
        {U' ', false}, {0x3000, false}, {U'😀', false}, {U'。', false}, {U'.', false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::is_letter_or_digit(c.cp), c.alnum)
            << std::hex << static_cast<uint32_t>(c.cp);
    }
}

TEST(TextTrim, RemovesUnicodeWhiteSpaceAtBothEnds) {
    struct Case {
        std::string in;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"\u3000 名字\u00a0\n", "名字"},
        {"\x1c x y \x1f", "x y"},
        {"\u200bx ", "\u200bx"},  // zero-width space is not white space
        {" \t\u3000 ", ""},
        {"", ""},
        {"a", "a"},
        {" \xff ", "\xff"},
    };
    for (const auto& c : cases) EXPECT_EQ(text::trim(c.in), c.out) << c.in;
}

TEST(TextLower, SimpleMappingPerCharacter) {
    struct Case {
        std::string in;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"ABC xyz", "abc xyz"},
        {"ÄÖÜ", "äöü"},
        {"ΑΒΓ ΣΑΣ", "αβγ σασ"},  // simple mapping: no final-sigma rule
        {"İ", "i"},              // one character stays one character
        {"中文 ABC", "中文 abc"},
        {"A\xff", "a\xff"},
    };
    for (const auto& c : cases) EXPECT_EQ(text::lower(c.in), c.out) << c.in;
    EXPECT_EQ(text::lower_ascii("ÄBC"), "Äbc");
    EXPECT_TRUE(text::iequals_ascii("Content-Type", "content-TYPE"));
    // Only ASCII letters are folded here, so Ä and ä stay different although lower maps one to the
    // other.
    EXPECT_FALSE(text::iequals_ascii("Ä", "ä"));
    EXPECT_FALSE(text::iequals_ascii("abc", "abcd"));
}

TEST(TextSplitReplace, KeepEmptyPieces) {
    using V = std::vector<std::string>;
    EXPECT_EQ(text::split("a,,b,", ','), (V{"a", "", "b", ""}));
    // Empty input gives one empty piece, not an empty list.
    EXPECT_EQ(text::split("", ','), (V{""}));
    // Matches are taken from the left and do not overlap: the first two a's become b and the third
    // stays.
    EXPECT_EQ(text::replace_all("aaa", "aa", "b"), "ba");
    EXPECT_EQ(text::replace_all("x.y.z", ".", "::"), "x::y::z");
    EXPECT_EQ(text::replace_all("中文", "", "-"), "-中-文-");
}

TEST(TextParseInt, AcceptsSignAndSurroundingSpaceOnly) {
    struct Case {
        std::string in;
        std::optional<long long> out;
    };
    // The two LLONG rows are the exact limits; one step beyond either gives nullopt, not a wrapped
    // or clamped value. Digits must be ASCII, though the surrounding space may be Unicode.
    const std::vector<Case> cases = {
        {" 42 ", 42},
        {"+7", 7},
        {"-3", -3},
        {"007", 7},
        {"\u30005\u00a0", 5},
        {"9223372036854775807", LLONG_MAX},
        {"-9223372036854775808", LLONG_MIN},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775809", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"4.0", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"+", std::nullopt},
        {"- 3", std::nullopt},
        {"1 2", std::nullopt},
        {"12a", std::nullopt},
        {"0x10", std::nullopt},
        {"٣", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(text::parse_int(c.in), c.out) << "'" << c.in << "'";
    EXPECT_EQ(text::parse_int_or("abc", 20), 20);
    // The fallback replaces failed parses only; a negative number is a valid result.
    EXPECT_EQ(text::parse_int_or("-1", 20), -1);
}

TEST(TextSliceRange, MatchesPythonSlices) {
    struct Case {
        std::size_t n;
        long long start;
        std::optional<long long> stop;
        std::size_t begin, end;
    };
    // Expected values are those of list(range(n))[start:stop].
    const std::vector<Case> cases = {
        {5, 0, std::nullopt, 0, 5}, {5, 1, 3, 1, 3},   {5, -2, std::nullopt, 3, 5},
        {5, -10, 2, 0, 2},          {5, 3, 1, 3, 3},   {5, 7, 9, 5, 5},
        {5, 2, -1, 2, 4},           {5, 0, -10, 0, 0}, {5, 1, LLONG_MAX, 1, 5},
        {5, LLONG_MIN, 1, 0, 1},    {0, 0, 5, 0, 0},   {0, -1, std::nullopt, 0, 0},
    };
    for (const auto& c : cases) {
        // A negative index counts from the end, and both ends are clamped to 0..n: for n = 5,
        // start -2 gives 3 and stop -1 gives 4. When stop falls before start, as in 3 and 1, the
        // end is raised to the start, so end - begin cannot go below zero. The LLONG_MIN and
        // LLONG_MAX rows check the same clamping at the extremes.
        const auto r = text::slice_range(c.n, c.start, c.stop);
        EXPECT_EQ(r.begin, c.begin) << c.n << " [" << c.start << ":" << c.stop.value_or(999) << "]";
        EXPECT_EQ(r.end, c.end) << c.n << " [" << c.start << ":" << c.stop.value_or(999) << "]";
    }
}

TEST(TextSplitExt, LastDotOfLastSegment) {
    struct Case {
        std::string name, stem, ext;
    };
    const std::vector<Case> cases = {
        {"a/b.tar.gz", "a/b.tar", ".gz"},
        {"report.PDF", "report", ".PDF"},
        {"课件.html", "课件", ".html"},
        {".profile", ".profile", ""},
        {"..a.b", "..a", ".b"},
        {"...", "...", ""},
        {"x.y/z", "x.y/z", ""},
        {"x.y\\z", "x.y\\z", ""},
        {"dir\\f.txt", "dir\\f", ".txt"},
        {"a.b c", "a", ".b c"},
        {"a.", "a", "."},
        {"noext", "noext", ""},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        const auto r = text::split_ext(c.name);
        EXPECT_EQ(r.stem, c.stem) << c.name;
        EXPECT_EQ(r.ext, c.ext) << c.name;
    }
}

}  // namespace
