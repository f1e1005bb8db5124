/*
 * Follows JSON values from text to disk and back: parsing, truth tests, typed lookups, dumping and
 * atomic file writes. Bad input must come back with a reason, whether it is malformed, badly
 * encoded or nested too deeply. Parsed objects keep the order of their keys, so many checks
 * compare dumped text byte for byte. The file tests also list the folder, since a write must leave
 * the target and nothing else, even when it fails.
 */
#include "common/json.hpp"
#include "common/json_limits.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/file_size_limit.hpp"
#include "common/fs.hpp"
#include "common/temp_dir.hpp"

namespace {

using tv::Json;
using tv::testing::TempDir;

TEST(JsonTruthy, FollowsDynamicLanguageRules) {
    struct Case {
        const char* json;
        bool expected;
    };
    // Numbers are false when they equal zero, however zero is written. Strings, arrays and objects
    // are false only when empty, so "false", "0", a single blank and [null] are all true.
    const std::vector<Case> cases = {
        {"null", false},
        {"false", false},
        {"true", true},
        {"0", false},
        {"-0", false},
        {"0.0", false},
        {"-0.0", false},
        {"1", true},
        {"-1", true},
        {"0.5", true},
        {"18446744073709551615", true},
        {R"("")", false},
        {R"("false")", true},
        {R"("0")", true},
        {R"(" ")", true},
        {"[]", false},
        {"[0]", true},
        {"[null]", true},
        {"{}", false},
        {R"({"a":null})", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tv::json::truthy(tv::json::parse(c.json)), c.expected) << c.json;
    }
}

TEST(JsonTruthy, AbsentValuesAreFalse) {
    // The cast gives the null its type, so that this call takes the pointer form, where null
    // stands for an absent value.
    EXPECT_FALSE(tv::json::truthy(static_cast<const Json*>(nullptr)));
    const Json obj = tv::json::parse(R"({"empty":"","text":"0","list":[1]})");
    EXPECT_FALSE(tv::json::truthy_at(obj, "missing"));
    EXPECT_FALSE(tv::json::truthy_at(obj, "empty"));
    EXPECT_TRUE(tv::json::truthy_at(obj, "text"));
    EXPECT_TRUE(tv::json::truthy_at(obj, "list"));
    // Not an object at all: nothing can be set in it.
    EXPECT_FALSE(tv::json::truthy_at(Json::array({1}), "0"));
    EXPECT_FALSE(tv::json::truthy_at(Json("text"), "text"));
}

TEST(JsonStringOr, OnlyTakesStrings) {
    const Json obj = tv::json::parse(R"({"s":"v","empty":"","n":5,"nil":null})");
    EXPECT_EQ(tv::json::string_or(obj, "s", "d"), "v");
    EXPECT_EQ(tv::json::string_or(obj, "empty", "d"), "");  // present "" keeps ""
    EXPECT_EQ(tv::json::string_or(obj, "n", "d"), "d");
    EXPECT_EQ(tv::json::string_or(obj, "nil", "d"), "d");
    EXPECT_EQ(tv::json::string_or(obj, "missing", "d"), "d");
    // A value that is not an object has no keys, so the default is returned instead of an error.
    EXPECT_EQ(tv::json::string_or(Json::array(), "s", "d"), "d");
}

TEST(JsonParse, DuplicateKeyKeepsFirstPositionWithLastValue) {
    const Json v = tv::json::parse(R"({"a":1,"b":2,"a":3,"c":{"x":1,"y":2,"x":"last"}})");
    // The second "a" overwrites the value 1 with 3 but stays in front of "b". The same holds for x
    // inside the nested object.
    EXPECT_EQ(tv::json::dump(v, -1), R"({"a":3,"b":2,"c":{"x":"last","y":2}})");
}

TEST(JsonParse, BadInputIsReported) {
    // 1e400 is well-formed JSON but too large for a double, and the last text holds the byte 0xff,
    // which is never valid in UTF-8. Both must fail like a syntax error.
    for (const char* bad : {"", "{", R"({"a":})", "[1,]", "1e400", "{\"a\":\"\xff\"}"}) {
        std::string error;
        EXPECT_FALSE(tv::json::try_parse(bad, &error).has_value()) << bad;
        EXPECT_FALSE(error.empty()) << bad;
        EXPECT_THROW(tv::json::parse(bad), nlohmann::json::parse_error) << bad;
    }
}

TEST(JsonParse, LargeIntegersStayExact) {
    // The first number is 2^53 + 1, which a double cannot hold. The others are the smallest signed
    // and the largest unsigned 64-bit integer.
    const Json v = tv::json::parse("[9007199254740993,-9223372036854775808,18446744073709551615]");
    EXPECT_EQ(tv::json::dump(v, -1),
              "[9007199254740993,-9223372036854775808,18446744073709551615]");
}

TEST(JsonDump, KeepsOrderNonAsciiAndIndentsByTwo) {
    Json v = Json::object();
    v["zeta"] = "中文 ü 😀";
    v["alpha"] = Json::array({1, 2.5, true, nullptr});
    v["empty"] = Json::object();
    v["quote"] = "a\"b\\c\n/";
    EXPECT_EQ(tv::json::dump(v),
              "{\n"
              "  \"zeta\": \"中文 ü 😀\",\n"
              "  \"alpha\": [\n"
              "    1,\n"
              "    2.5,\n"
              "    true,\n"
              "    null\n"
              "  ],\n"
              "  \"empty\": {},\n"
              "  \"quote\": \"a\\\"b\\\\c\\n/\"\n"
              "}");
}

TEST(JsonDump, ReplacesInvalidUtf8InsteadOfThrowing) {
    // The literal is split because "\xffb" would be read as one longer hex escape. The bytes e4 b8
    // begin a three-byte character that never ends, and the two together become a single U+FFFD,
    // as the lone ff does.
    const Json v = {{"k", std::string("a\xff"
                                      "b\xe4\xb8")}};
    EXPECT_EQ(tv::json::dump(v, -1),
              "{\"k\":\"a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD\"}");
}

TEST(JsonFile, WriteThenReadLeavesOnlyTheTarget) {
    TempDir dir;
    const auto target = dir.path() / "data.json";
    const Json first = tv::json::parse(R"({"b":1,"a":"一"})");
    const Json second = tv::json::parse(R"({"replaced":true})");
    std::string error;
    ASSERT_TRUE(tv::json::write_file_atomic(target, first, &error)) << error;
    // The second write goes over an existing file, so replacing is covered as well as creating.
    ASSERT_TRUE(tv::json::write_file_atomic(target, second, &error)) << error;

    EXPECT_EQ(TempDir::names(dir.path()), std::set<std::string>{"data.json"});
    EXPECT_EQ(*tv::fs::read_file(target), "{\n  \"replaced\": true\n}");
    const auto back = tv::json::read_file(target, &error);
    ASSERT_TRUE(back.has_value()) << error;
    EXPECT_EQ(*back, second);
}

TEST(JsonFile, ReadFailuresGiveReasons) {
    TempDir dir;
    std::string error;
    EXPECT_FALSE(tv::json::read_file(dir.path() / "missing.json", &error).has_value());
    EXPECT_FALSE(error.empty());

    const auto broken = dir.path() / "broken.json";
    ASSERT_TRUE(tv::fs::write_file_atomic(broken, "{\"a\":"));
    // The failed read above has filled error. Clearing it makes sure the name found below comes
    // from this call.
    error.clear();
    EXPECT_FALSE(tv::json::read_file(broken, &error).has_value());
    EXPECT_NE(error.find("broken.json"), std::string::npos) << error;
}

// The write itself fails after the temporary file exists.
TEST(JsonFile, FailedWriteKeepsOldFileAndLeavesNoTemporary) {
    TempDir dir;
    const auto target = dir.path() / "data.json";
    ASSERT_TRUE(tv::json::write_file_atomic(target, Json{{"v", 1}}));

    std::string error;
    // Starts as true, so the check below passes only if the write itself returned false.
    bool written = true;
    {
        // The small first file fits within 64 bytes, but the 4096 characters written next do not.
        // The limit lives only in this block and is gone before the results are checked.
        tv::testing::FileSizeLimit limit(64);
        ASSERT_TRUE(limit.ok());
        written = tv::json::write_file_atomic(target, Json{{"v", std::string(4096, 'x')}}, &error);
    }
    EXPECT_FALSE(written);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(TempDir::names(dir.path()), std::set<std::string>{"data.json"});
    EXPECT_EQ(tv::json::read_file(target)->at("v"), 1);
}

// Wraps inner in depth arrays: nested(2) gives [[1]].
std::string nested(std::size_t depth, const std::string& inner = "1") {
    return std::string(depth, '[') + inner + std::string(depth, ']');
}

TEST(JsonDepth, DeepNestingIsRefusedWithoutRecursion) {
    // Each of these crashed the process once: parsing, copying, writing and freeing all
    // recurse once per level.
    for (std::size_t depth : {129u, 60'000u, 100'000u}) {
        const std::string text = nested(depth);
        EXPECT_TRUE(tv::json::nested_deeper_than(text)) << depth;
        EXPECT_THROW(tv::json::parse(text), nlohmann::json::parse_error) << depth;
        std::string error;
        EXPECT_FALSE(tv::json::try_parse(text, &error).has_value()) << depth;
        EXPECT_NE(error.find("nesting"), std::string::npos) << error;
    }
    // The limit itself is still accepted: text nested exactly kMaxDepth levels parses.
    const Json deepest = tv::json::parse(nested(tv::json::kMaxDepth));
    EXPECT_TRUE(deepest.is_array());
}

TEST(JsonDepth, CountsOnlyBracketsOutsideStrings) {
    struct Case {
        std::string text;
        bool too_deep;
    };
    // The object counts as a level too: with 127 arrays inside it the depth is 128 and passes,
    // with 128 it is 129 and does not. The first text opens 501 brackets and closes one, so the
    // count cannot rely on balanced input. In the third, the escaped quote must not end the
    // string, or the brackets after it would count.
    const std::vector<Case> cases = {
        {"[" + std::string(500, '[') + "]", true},
        {R"(["[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["])", false},
        {R"(["\"[[[[", "\\", {"a": [ ]}])", false},
        {std::string(64, '{') + std::string(64, '}') + std::string(64, '['), false},
        {"{\"a\":" + nested(128) + "}", true},
        {"{\"a\":" + nested(127) + "}", false},
        {"not json at all", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tv::json::nested_deeper_than(c.text), c.too_deep) << c.text;
    EXPECT_TRUE(tv::json::nested_deeper_than("[[[", 2));
    // Depth is what is open at one time, not the total: four brackets are opened here, but never
    // more than two at once.
    EXPECT_FALSE(tv::json::nested_deeper_than("[[]][[]]", 2));
}

TEST(JsonDumpWithin, StopsAtTheLimit) {
    const Json value = Json{{"name", "答案"}, {"list", Json::array({1, 2, 3})}};
    const std::string full = tv::json::dump(value, 2);
    // The limit is inclusive. A result of exactly that many bytes is returned, and one byte less
    // gives nothing rather than a cut text.
    EXPECT_EQ(tv::json::dump_within(value, full.size(), 2), full);
    EXPECT_FALSE(tv::json::dump_within(value, full.size() - 1, 2).has_value());
    EXPECT_EQ(tv::json::dump_within(value, 1000, -1), tv::json::dump(value, -1));
    // Indentation grows a small value by its depth: the limit counts what is written.
    std::string ones = "1";
    for (int i = 0; i < 200; ++i) ones += ",1";
    // Written compactly this is 601 bytes: 201 ones, 200 commas and 200 brackets. Indented by two,
    // each one stands on its own line behind 200 spaces, which alone makes 40,200 bytes.
    const Json deep = tv::json::parse(nested(100, ones));
    EXPECT_LT(tv::json::dump(deep, -1).size(), 1000u);
    EXPECT_GT(tv::json::dump(deep, 2).size(), 40'000u);
    EXPECT_FALSE(tv::json::dump_within(deep, 10'000, 2).has_value());
}

}  // namespace
