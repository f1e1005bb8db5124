// Percent-decoding, percent-encoding and query strings, as requests bring them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/request.hpp"
#include "http/url.hpp"

namespace tv::http {
namespace {

TEST(PercentDecode, Table) {
    struct Row {
        std::string in;
        bool plus_as_space;
        std::string out;
    };
    // Decoding is a single pass over bytes and does not tidy the result: "%2F..%2F" becomes "/../"
    // with its dots kept. In "%%41" the first percent sign has no two hex digits after it and
    // stays, then %41 gives "A".
    const std::vector<Row> rows = {
        {"plain", false, "plain"},
        {"a%20b", false, "a b"},
        {"%E6%88%91%E7%9A%84", false, "我的"},
        {"%e6%88%91", false, "我"},  // lower-case hex
        {"a+b", false, "a+b"},
        {"a+b", true, "a b"},
        {"%2B", true, "+"},  // an encoded plus stays a plus
        {"%2F..%2F", false, "/../"},
        {"%00", false, std::string(1, '\0')},
        // Malformed escapes stay as they are, also at the very end.
        {"%", false, "%"},
        {"%4", false, "%4"},
        {"a%zzb", false, "a%zzb"},
        {"%G1", false, "%G1"},
        {"100%", false, "100%"},
        {"%%41", false, "%A"},
        {"", false, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.in);
        EXPECT_EQ(percent_decode(row.in, row.plus_as_space), row.out);
    }
}

TEST(PercentEncode, KeepsOnlyUnreservedCharactersAndRoundTrips) {
    EXPECT_EQ(percent_encode("AZaz09-._~"), "AZaz09-._~");
    // The slash is encoded as well, so this suits a single segment or value; a whole path would
    // lose its separators.
    EXPECT_EQ(percent_encode("a b/c?d&e=f+g%"), "a%20b%2Fc%3Fd%26e%3Df%2Bg%25");
    EXPECT_EQ(percent_encode("我"), "%E6%88%91");
    // The length of 3 keeps the leading NUL in the string. Its last byte, 0xFF, is not valid
    // UTF-8, so the round trip has to work byte by byte.
    const std::vector<std::string> texts = {"课件 1/第(2)课.html", std::string("\0\x01\xff", 3),
                                            "+%+"};
    for (const std::string& s : texts) EXPECT_EQ(percent_decode(percent_encode(s)), s);
}

TEST(ParseQuery, Table) {
    struct Row {
        std::string in;
        Params out;
    };
    // Pairs are split at "&" and then at the first "=", so "a=b=c" gives the value "b=c". Decoding
    // comes after that: in "a+b%2Bc" the bare plus turns into a space while the encoded one stays
    // a plus. Empty pieces between separators vanish, but "=x" is kept under an empty name.
    const std::vector<Row> rows = {
        {"", {}},
        {"a=1", {{"a", "1"}}},
        {"a=1&b=2&a=3", {{"a", "1"}, {"b", "2"}, {"a", "3"}}},
        {"flag", {{"flag", ""}}},
        {"a=", {{"a", ""}}},
        {"=x", {{"", "x"}}},
        {"a=1&&b=2&", {{"a", "1"}, {"b", "2"}}},
        {"a=b=c", {{"a", "b=c"}}},
        {"q=a+b%2Bc", {{"q", "a b+c"}}},
        {"%E5%90%8D=%E5%80%BC", {{"名", "值"}}},
        {"path=%2E%2E%2Fetc", {{"path", "../etc"}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.in);
        EXPECT_EQ(parse_query(row.in), row.out);
    }
}

TEST(RequestTarget, PathAndQuerySplitBeforeDecoding) {
    struct Row {
        std::string target;
        std::string path;
        std::string query_string;
    };
    // Only the first raw question mark splits, so "q=1?2" keeps its second one. A fragment is
    // dropped, and a path that is empty or lacks its leading slash gets one.
    const std::vector<Row> rows = {
        {"/a%20b?x=1", "/a b", "x=1"},
        // An encoded question mark belongs to the path; only the raw one starts the query.
        {"/a%3Fb?c", "/a?b", "c"},
        {"/p?q=1?2", "/p", "q=1?2"},
        {"/p#frag", "/p", ""},
        {"/%E6%88%91%E7%9A%84%E8%AF%BE%E4%BB%B6/x", "/我的课件/x", ""},
        {"", "/", ""},
        {"relative", "/relative", ""},
        {"?only=query", "/", "only=query"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.target);
        const Request r = Request::make("GET", row.target);
        EXPECT_EQ(r.path, row.path);
        EXPECT_EQ(r.query_string, row.query_string);
    }
    // Looks values up by name on a query with a repeated key and an encoded value whose plus
    // stands for a space.
    const Request r = Request::make("GET", "/s?a=1&a=2&b=%E4%BD%A0+%E5%A5%BD");
    EXPECT_EQ(r.query("a"), "1");  // the first value wins
    EXPECT_EQ(r.query("b"), "你 好");
    // An absent name gives nullopt and not an empty string, which a caller can tell apart from a
    // parameter sent without a value.
    EXPECT_EQ(r.query("c"), std::nullopt);
    EXPECT_EQ(r.query_or("c", "fallback"), "fallback");
}

}  // namespace
}  // namespace tv::http
