// Reading what comes back: the page cut out of a model's answer, server-sent events split
// across arbitrary reads, and reference files read as text.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "ai_services/html_extract.hpp"
#include "ai_services/sse_reader.hpp"
#include "ai_services/text_file.hpp"

namespace tv::ai_services {
namespace {
namespace stdfs = std::filesystem;

// The cut runs from a doctype or a bare <html> tag, in any letter case, to the first closing tag
// after it. When either end is not found the answer comes back unchanged, so callers get a text
// and never an error. The first close wins even inside a script: s='</html>' ends the page in the
// middle of the string.
TEST(HtmlExtractTest, Cases) {
    const std::string page = "<!DOCTYPE html>\n<html><body>hi</body></html>";
    struct Case {
        const char* name;
        std::string answer, expected;
    };
    const std::vector<Case> cases = {
        {"bare page", page, page},
        {"fenced with words", "好的，页面如下：\n```html\n" + page + "\n```\n希望有帮助。", page},
        {"letters in any case", "x<!doctype HTML>\n<HTML>a</HTML>y",
         "<!doctype HTML>\n<HTML>a</HTML>"},
        {"cut at the first close", "<!DOCTYPE html><html><script>s='</html>';</script></html>",
         "<!DOCTYPE html><html><script>s='</html>"},
        {"plain html tag", "```\n<html>\n<p>x</p>\n</html>\n```", "<html>\n<p>x</p>\n</html>"},
        {"html tag with attributes is not a start",
         "```html\n<html lang=\"zh\"><body></body></html>\n```",
         "```html\n<html lang=\"zh\"><body></body></html>\n```"},
        {"no closing tag", "<!DOCTYPE html> <html>x</html", "<!DOCTYPE html> <html>x</html"},
        {"no page at all", "抱歉，我无法完成。", "抱歉，我无法完成。"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(extract_html_from_response(c.answer), c.expected) << c.name;
}

TEST(SseReaderTest, EventsSurviveAnySplit) {
    // Mixes CRLF, LF and lone CR line ends, a comment line, event and id fields, and data with and
    // without a space after the colon.
    const std::string stream =
        ": keep-alive\r\n\r\n"
        "data: {\"a\":1}\r\n\r\n"
        "event: message\ndata:{\"b\":\"中文\"}\n\n"
        "data: line1\ndata: line2\rid: 7\r\r"
        "data: [DONE]\n\n"
        "data: unfinished";
    // The comment yields no event, two data lines of one event are joined by a newline, and [DONE]
    // is passed on like other data.
    const std::vector<std::string> expected = {"{\"a\":1}", "{\"b\":\"中文\"}", "line1\nline2",
                                               "[DONE]"};
    // Step 1 parts each CRLF pair and the bytes of each Chinese character; step 1000 is longer
    // than the stream and feeds it in one piece.
    for (std::size_t step : {1u, 2u, 3u, 7u, 1000u}) {
        std::vector<std::string> events;
        SseReader r([&](std::string_view d) { events.emplace_back(d); });
        for (std::size_t i = 0; i < stream.size(); i += step)
            r.feed(std::string_view(stream).substr(i, step));
        // The last data line has no blank line after it, so finish() must drop it instead of
        // reporting it as an event.
        r.finish();
        EXPECT_EQ(events, expected) << "step " << step;
    }
}

class TextFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = "/tmp/tv_text_XXXXXX";
        // mkdtemp writes the real name over the X's in place, so it needs a writable buffer, and
        // pattern holds the folder's name afterwards.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { stdfs::remove_all(dir_); }
    stdfs::path put(const std::string& name, const std::string& bytes) {
        // The temporary stream closes at the end of the statement, so the bytes are on disk before
        // the path is returned.
        std::ofstream(dir_ / name, std::ios::binary) << bytes;
        return dir_ / name;
    }
    stdfs::path dir_;
};

TEST_F(TextFileTest, LineEndsAndCharacterCounts) {
    const TextFile t = read_text_file(put("a.txt", "第一行\r\n第二行\r第三行\n"));
    ASSERT_TRUE(t.ok) << t.error;
    EXPECT_EQ(t.text, "第一行\n第二行\n第三行\n");
    // Three lines of three characters plus three newlines: CRLF counts as one character, and a
    // lone CR becomes a newline too.
    EXPECT_EQ(t.chars, 12u);
}

TEST_F(TextFileTest, CutsAtACharacterLimitButCountsAll) {
    // Characters of three bytes across the 64 KiB read boundary.
    std::string big;
    // 30000 characters make 90000 bytes. 65536 is 3 * 21845 + 1, so the first read ends after one
    // byte of a character.
    for (int i = 0; i < 30000; ++i) big += "汉";
    const TextFile t = read_text_file(put("big.txt", big), 25000);
    ASSERT_TRUE(t.ok) << t.error;
    EXPECT_EQ(t.chars, 30000u);
    EXPECT_EQ(t.text.size(), 25000u * 3);
    const TextFile whole = read_text_file(dir_ / "big.txt");
    EXPECT_EQ(whole.text, big);
}

TEST_F(TextFileTest, NotText) {
    // The explicit length keeps the two NUL bytes, which a plain literal would end at. The others
    // are invalid UTF-8: a character cut short, an encoded surrogate and an overlong slash.
    for (const std::string& bytes :
         {std::string("\x89PNG\r\n\x1a\n\0\0", 10), std::string("ok\xe6\xb1"),
          std::string("\xed\xa0\x80"), std::string("\xc0\xaf")}) {
        const TextFile t = read_text_file(put("x.bin", bytes));
        EXPECT_FALSE(t.ok);
        EXPECT_FALSE(t.error.empty());
    }
    // A file that cannot be opened is reported through ok as well, not by an exception.
    EXPECT_FALSE(read_text_file(dir_ / "missing.txt").ok);
}

}  // namespace
}  // namespace tv::ai_services
