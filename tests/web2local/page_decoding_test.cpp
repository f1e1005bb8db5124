/*
 * Checks how the bytes of a fetched page become UTF-8 text and which source decides the charset.
 * decode_page takes the raw bytes and the Content-Type value and returns the text together with
 * the source it settled on, while the last test calls the label helpers directly. The GBK cases
 * share one page builder, so that only the label varies between them.
 */
#include "web2local/page_decoding.hpp"

#include <gtest/gtest.h>

namespace tv::web2local {
namespace {

// "中文网页" in GBK.
const std::string kGbkWords = "\xD6\xD0\xCE\xC4\xCD\xF8\xD2\xB3";

// meta goes into the head before the title. The body repeats the words 80 times, which gives the
// detector enough text when there is no label.
std::string gbk_page(const std::string& meta) {
    std::string body =
        "<!DOCTYPE html><html><head>" + meta + "<title>" + kGbkWords + "</title></head><body>";
    for (int i = 0; i < 40; ++i) body += "<p>" + kGbkWords + "\xA3\xAC" + kGbkWords + "</p>";
    return body + "</body></html>";
}

TEST(PageDecoding, CharsetComesFromHeaderThenMetaThenDetector) {
    struct Row {
        std::string bytes;
        std::string content_type;
        std::string source;
    } rows[] = {
        {gbk_page(""), "text/html; charset=GBK", "header"},
        {gbk_page("<meta charset=\"gb2312\">"), "text/html", "meta"},
        {gbk_page("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=gbk\">"),
         "text/html", "meta"},
        // A wrong header label falls through to the page's own declaration.
        {gbk_page("<meta charset=gbk>"), "text/html; charset=utf-8", "meta"},
        {gbk_page(""), "text/html", "detected"},
    };
    // Every row must give the same title, whichever source wins. In the fourth row the utf-8
    // header loses because the bytes contradict it: 0xD6 opens a two-byte sequence, but 0xD0 can't
    // continue it.
    for (const Row& r : rows) {
        DecodedPage d = decode_page(r.bytes, r.content_type);
        EXPECT_EQ(d.source, r.source) << r.content_type;
        EXPECT_NE(d.text.find("<title>中文网页</title>"), std::string::npos) << d.charset;
    }
}

TEST(PageDecoding, Utf8WithoutAnyLabelStaysUtf8) {
    std::string page = "<!DOCTYPE html><html><body>";
    for (int i = 0; i < 30; ++i) page += "<p>中文网页，测试。</p>";
    page += "</body></html>";
    DecodedPage d = decode_page(page, "text/html");
    EXPECT_EQ(d.text, page);
    // The three BOM bytes are removed, so the text equals the page without them.
    DecodedPage bom = decode_page("\xEF\xBB\xBF" + page, "text/html; charset=utf-8");
    EXPECT_EQ(bom.text, page);
}

TEST(PageDecoding, Utf8LabelledLatin1IsRepaired) {
    const std::string page = "<!DOCTYPE html><html><body><p>中文网页</p></body></html>";
    // The bytes are valid UTF-8 and form a whole document, which outweighs the Latin-1 label.
    DecodedPage d = decode_page(page, "text/html; charset=ISO-8859-1");
    EXPECT_EQ(d.text, page);
    EXPECT_EQ(d.source, "repaired");
    // Real Latin-1 text (not valid UTF-8) stays Latin-1; so does a fragment.
    EXPECT_EQ(decode_page("<!DOCTYPE html><p>caf\xE9</p>", "text/html; charset=iso-8859-1").text,
              "<!DOCTYPE html><p>café</p>");
    // These bytes are valid UTF-8 too, but without a document around them the label stands: C3
    // becomes Ã and A9 becomes ©.
    EXPECT_EQ(decode_page("caf\xC3\xA9", "text/html; charset=iso-8859-1").text, "cafÃ©");
}

// FF and FE can't occur in UTF-8. The text on both sides of them must survive.
TEST(PageDecoding, BrokenBytesBecomeReplacementCharacters) {
    DecodedPage d =
        decode_page(std::string("<html>ok \xFF\xFE end</html>"), "text/html; charset=utf-8");
    EXPECT_EQ(d.text.find("<html>ok "), 0u);
    EXPECT_NE(d.text.find("end</html>"), std::string::npos);
}

TEST(PageDecoding, LabelsReadAsBrowsersReadThem) {
    // In true ISO-8859-1, 0x80 is a control character. Browsers read that label as windows-1252,
    // where it is the euro sign.
    EXPECT_EQ(convert_to_utf8("\x80", "iso-8859-1"), std::optional<std::string>("€"));
    EXPECT_EQ(convert_to_utf8(kGbkWords, "gb2312"), std::optional<std::string>("中文网页"));
    EXPECT_FALSE(convert_to_utf8("abc", "no-such-charset"));
    // The parameter name matches in any case, and the value comes back in lower case without its
    // quotes.
    EXPECT_EQ(charset_from_content_type("text/html; Charset=\"GBK\""), "gbk");
    EXPECT_EQ(charset_from_content_type("text/html"), "");
}

}  // namespace
}  // namespace tv::web2local
