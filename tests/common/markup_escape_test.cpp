// Escaping for HTML text, HTML attributes and XML over a table of awkward inputs: every
// markup character, control characters, broken UTF-8, references already escaped, empty.
#include "common/markup_escape.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tv::markup {
namespace {

// Each row feeds one input to all three escapers. All of them replace &, < and >; the attribute
// and XML forms also replace the double quote, and the XML form alone replaces the apostrophe. A
// reference already in the input gets no special treatment, so "&amp;" becomes "&amp;amp;".
TEST(MarkupEscape, Table) {
    struct Case {
        std::string in;
        std::string text, attribute, xml;
    };
    using namespace std::string_literals;
    // The s suffix on the "a\0b" strings keeps their length: built from a plain char pointer, the
    // std::string would stop at the NUL and hold just "a".
    for (const auto& c : std::vector<Case>{
             {"", "", "", ""},
             {"plain 文字", "plain 文字", "plain 文字", "plain 文字"},
             {"a & b", "a &amp; b", "a &amp; b", "a &amp; b"},
             {"<b>", "&lt;b&gt;", "&lt;b&gt;", "&lt;b&gt;"},
             {R"("q")", R"("q")", "&quot;q&quot;", "&quot;q&quot;"},
             {"it's", "it's", "it's", "it&apos;s"},
             {"&amp;", "&amp;amp;", "&amp;amp;", "&amp;amp;"},
             {R"(<speak> & "a" 'b')", R"(&lt;speak&gt; &amp; "a" 'b')",
              R"(&lt;speak&gt; &amp; &quot;a&quot; 'b')",
              "&lt;speak&gt; &amp; &quot;a&quot; &apos;b&apos;"},
             {"床前\x01明月光\n", "床前\x01明月光\n", "床前\x01明月光\n", "床前明月光\n"},
             {"\t\n\r", "\t\n\r", "\t\n\r", "\t\n\r"},
             {"a\0b"s, "a\0b"s, "a\0b"s, "ab"},
             {"\x1f\x0b\x0c\x08", "\x1f\x0b\x0c\x08", "\x1f\x0b\x0c\x08", ""},
             {"\x7f", "\x7f", "\x7f", "\x7f"},
             {"\xff\xfe<\xc3", "\xff\xfe&lt;\xc3", "\xff\xfe&lt;\xc3", "\xff\xfe&lt;\xc3"},
             {"\xc2\x85", "\xc2\x85", "\xc2\x85", "\xc2\x85"},
         }) {
        EXPECT_EQ(escape_text(c.in), c.text) << c.in;
        EXPECT_EQ(escape_attribute(c.in), c.attribute) << c.in;
        // XML 1.0 allows tab, newline and carriage return but no other character below 0x20, so
        // those are dropped, not escaped.
        EXPECT_EQ(escape_xml(c.in), c.xml) << c.in;
    }
}

}  // namespace
}  // namespace tv::markup
