// The selector helper over parsed pages: types, classes, attributes, compounds, descendants
// and groups, in document order; refused syntax; and the trimmed text of an element.
#include "common/html_select.hpp"

#include <gtest/gtest.h>

namespace tv::html {
namespace {

// The script holds div markup as plain text, so a search for div must give only a and b. The
// second li has a data-value that is present but empty, which separates "has the attribute" from
// "has this value".
const char* kPage = R"(<html><body>
<div id="a" class="quiz question">
  <p class="question-text">1. 题目<b>一</b></p>
  <ul class="options"><li class="option" data-value="A">甲</li><li class="option x" data-value="">乙</li></ul>
</div>
<div id="b" class="questionnaire"><span class="option" data-value="B">丙</span></div>
<label id="c"><input type="radio" value="C"> 选项 C</label>
<script>var s = "<div class='question'>";</script>
</body></html>)";

// Names each match by its id, or by its tag when it has none. Order and repeats are kept, so two
// li without ids show as two entries.
std::vector<std::string> ids_or_tags(const std::vector<Node>& nodes) {
    std::vector<std::string> out;
    for (Node n : nodes) {
        const auto id = n.attr("id");
        out.push_back(id ? std::string(*id) : n.tag());
    }
    return out;
}

TEST(HtmlSelect, SelectorsMatchInDocumentOrder) {
    auto doc = Document::parse(kPage);
    ASSERT_TRUE(doc);
    struct Case {
        const char* selector;
        std::vector<std::string> found;
    };
    // ".question .option" finds the two li but not the span, whose div has only the class
    // "questionnaire". "ul .question" finds nothing because the ul is inside that div, not above
    // it. A group follows the page, not the selector: ".questionnaire, .question" still gives a
    // before b.
    const std::vector<Case> cases = {
        {".question", {"a"}},  // "questionnaire" is not the class "question"
        {"div", {"a", "b"}},
        {"DIV.quiz.question", {"a"}},
        {".question .option", {"li", "li"}},
        {"body .options li[data-value=A]", {"li"}},
        {"[data-value]", {"li", "li", "span"}},
        {"[data-value='']", {"li"}},
        {"input[type=\"radio\"]", {"input"}},
        {"label input", {"input"}},
        {".questionnaire, .question", {"a", "b"}},
        {"ul .question", {}},
        {"*[id]", {"a", "b", "c"}},
    };
    for (const auto& c : cases) {
        const Selector s(c.selector);
        EXPECT_EQ(ids_or_tags(select(*doc, s)), c.found) << c.selector;
    }
}

TEST(HtmlSelect, ScopedSelectionLooksOnlyBelowTheScope) {
    auto doc = Document::parse(kPage);
    ASSERT_TRUE(doc);
    const Node a = select(*doc, Selector(".quiz")).at(0);
    EXPECT_EQ(select(a, Selector(".option")).size(), 2u);
    EXPECT_EQ(select(a, Selector(".quiz")).size(), 0u);  // the scope itself is not below it
    EXPECT_EQ(select_first(a, Selector("b")).tag(), "b");
    // The page has a label, but outside this div. Finding nothing gives an invalid Node instead of
    // an exception.
    EXPECT_FALSE(select_first(a, Selector("label")).valid());
}

TEST(HtmlSelect, RefusedSyntax) {
    for (const char* bad : {"", " , div", "div > p", "a:hover", ".", "[x", "[='a']", "p[x='a]"}) {
        // Each bad selector is tried both ways: parse returns nothing and fills the error, while
        // the constructor throws.
        std::string error;
        EXPECT_FALSE(Selector::parse(bad, &error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
        EXPECT_THROW(Selector{bad}, std::invalid_argument) << bad;
    }
}

TEST(HtmlSelect, HasClassTakesWholeWords) {
    // The class value has blanks at both ends, a double space and a tab, so splitting must accept
    // runs of either kind without producing an empty word.
    auto doc = Document::parse(R"(<p class=" a  bb	c ">x</p>)");
    const Node p = doc->elements_by_tag("p").at(0);
    EXPECT_TRUE(has_class(p, "a"));
    EXPECT_TRUE(has_class(p, "bb"));
    EXPECT_TRUE(has_class(p, "c"));
    EXPECT_FALSE(has_class(p, "b"));
    EXPECT_FALSE(has_class(p, ""));
}

TEST(HtmlSelect, TrimmedTextJoinsTrimmedPiecesAndSkipsScripts) {
    auto doc = Document::parse(
        "<div id=d> <span>1.</span>\n  <span> 北京 </span><!-- note --><script>x()</script>"
        "<style>p{}</style>\u3000市\u3000</div>");
    const Node d = doc->elements_by_tag("div").at(0);
    // The blanks between the spans trim to nothing and " 北京 " loses its own. The ideographic
    // spaces (U+3000) around 市 count as blanks too.
    EXPECT_EQ(trimmed_text(d), "1.北京市");
}

TEST(HtmlSelect, TrimmedTextSkipsTheNamedElementsInstead) {
    auto doc = Document::parse(
        "<div id=d> 看<svg><text>图</text></svg><script>x()</script> 得见 <b>的</b></div>");
    const Node d = doc->elements_by_tag("div").at(0);
    // A given list replaces the default one, so the script's x() now appears although nobody asked
    // for it.
    EXPECT_EQ(trimmed_text(d, {"svg", "b"}), "看x()得见");
    EXPECT_EQ(trimmed_text(d, {}), "看图x()得见的");
    // The skip list also applies to the element that was passed in, so naming div leaves no text.
    EXPECT_EQ(trimmed_text(d, {"div"}), "");
}

TEST(HtmlSelect, DeepPagesAreWalkedWithoutRecursion) {
    std::string deep;
    for (int i = 0; i < 3000; ++i) deep += "<div class=q>";
    deep += "x";
    auto doc = Document::parse(deep);
    ASSERT_TRUE(doc);
    const auto all = select(*doc, Selector("div.q div.q"));
    // The outermost of the 3000 divs has no div.q above it, which leaves 2999. The first match is
    // therefore the second div, and the x at the bottom is still its text.
    EXPECT_EQ(all.size(), 2999u);
    EXPECT_EQ(trimmed_text(all.front()), "x");
}

}  // namespace
}  // namespace tv::html
