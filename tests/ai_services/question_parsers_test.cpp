// The question parsers against a table of small pages: the strict form the page generator
// writes, common quiz markups the lenient parser knows, and pages with no questions.
#include "ai_services/question_parsers.hpp"

#include <gtest/gtest.h>

namespace tv::ai_services {
namespace {

// Feeds small HTML pages to the strict and the lenient question parser, and to the digest that
// renders a page as reduced markup. Both parsers give two objects with the same keys, question_1
// onward: one holds the question texts, the other an array of options per question. The table runs
// each page through both parsers, so their differences stand side by side. The digest tests
// compare whole output strings, so spacing and line breaks count too.
struct Expected {
    Json questions;
    Json options;
};

// ASSERT macros return without a value and need a void function, so this helper can only use
// EXPECT_TRUE. Pages passed here must parse.
ExtractedQuestions strict(const std::string& page) {
    auto doc = html::Document::parse(page);
    EXPECT_TRUE(doc);
    return extract_questions_strict(*doc);
}
ExtractedQuestions lenient(const std::string& page) {
    auto doc = html::Document::parse(page);
    EXPECT_TRUE(doc);
    return extract_questions_local(*doc);
}

// Shared by the table and the first digest test, so an edit changes both expectations. The strict
// parser strips a leading option letter even with no separator, turning "C上海" into "C. 上海"; the
// digest keeps it as "C. C上海".
const std::string kStrictPage = R"(<div class="question" data-qid="1">
  <div class="question-text">1. 中国的首都是？</div>
  <div class="option" data-value="A">北京</div>
  <div class="option" data-value="B">B. 上海</div>
  <div class="option" data-value="C">C上海</div>
  <div class="option" data-value="D">Door</div>
  <div class="option" data-value="">无值</div>
  <div class="option" data-value="E"></div>
</div>)";

// Keys are numbered by position, not by data-qid: the page with data-qid 2 still yields
// question_1. The strict parser needs both a data-qid and a question-text element, while the
// lenient one accepts a block without either.
TEST(QuestionParsers, Table) {
    struct Case {
        const char* name;
        std::string page;
        Expected strict, lenient;
    };
    // Expected when a parser finds no question at all. A question without options is different:
    // its key is present and holds an empty array.
    const Json none = Json::object();
    // The separators case shows how far each parser cleans a number: from "12、. 地球是圆的吗" the strict
    // one removes the whole prefix, the lenient one only "12、". In the five-character case the
    // strict parser keeps the text and the lenient one rejects it as too short. Among labels,
    // radio and checkbox inputs count as options and a text input does not.
    const std::vector<Case> cases = {
        {"strict form",
         kStrictPage,
         {{{"question_1", "中国的首都是？"}},
          {{"question_1", {"A. 北京", "B. 上海", "C. 上海", "D. oor", ""}}}},
         // Options outside an .options container come from [data-value]; empty texts drop.
         {{{"question_1", "中国的首都是？"}},
          {{"question_1", {"A. 北京", "B. B. 上海", "C. C上海", "D. Door"}}}}},
        {"number with several separators",
         R"(<div class="question" data-qid="2">
           <div class="question-text"><span>12</span>、. 地球是圆的吗</div></div>)",
         {{{"question_1", "地球是圆的吗"}}, {{"question_1", Json::array()}}},
         {{{"question_1", ". 地球是圆的吗"}}, {{"question_1", Json::array()}}}},
        {"no qid, no text element",
         R"(<div class="question"><div class="question-text">没有编号的题目文字</div></div>
            <div class="question" data-qid="3"><p>只有正文的题目内容</p></div>)",
         {none, none},
         {{{"question_1", "没有编号的题目文字"}, {"question_2", "只有正文的题目内容"}},
          {{"question_1", Json::array()}, {"question_2", Json::array()}}}},
        {"five characters",
         R"(<div class="question" data-qid="1"><div class="question-text">五个字题目</div></div>)",
         {{{"question_1", "五个字题目"}}, {{"question_1", Json::array()}}},
         {none, none}},
        {"quiz-item with choices and values",
         R"(<section class="quiz-item"><h3 class="title">3. Which planet is red?</h3>
            <ul class="choices"><li class="choice" data-value="A">A. Mars</li>
            <li class="choice" data-value="B">B Venus</li><li class="choice">Earth</li></ul></section>)",
         {none, none},
         {{{"question_1", "Which planet is red?"}},
          {{"question_1", {"A. Mars", "B. Venus", "Earth"}}}}},
        {"radio labels",
         R"(<div class="problem"><p class="question-stem">下列哪个是偶数？</p>
            <div class="options"><label><input type="radio" name="q" value="A">3</label>
            <label><input type="checkbox" data-value="B">4</label>
            <label><input type="text" value="C">5</label></div></div>)",
         {none, none},
         {{{"question_1", "下列哪个是偶数？"}}, {{"question_1", {"A. 3", "B. 4"}}}}},
        {"nested question blocks both count",
         R"(<div class="quiz-block"><div class="title">第一部分：选择题</div>
            <div class="exercise"><div class="question-title">1.二加二等于几？</div></div></div>)",
         {none, none},
         {{{"question_1", "第一部分：选择题"}, {"question_2", "二加二等于几？"}},
          {{"question_1", Json::array()}, {"question_2", Json::array()}}}},
        {"no questions",
         "<html><body><h1>欢迎</h1><p>这里没有题目。</p></body></html>",
         {none, none},
         {none, none}},
        {"quiz text inside a script does not count",
         R"(<script>document.write('<div class="question" data-qid="1"><div class="question-text">脚本里的题目文字</div></div>')</script>)",
         {none, none},
         {none, none}},
    };
    for (const auto& c : cases) {
        const auto s = strict(c.page);
        EXPECT_EQ(s.questions, c.strict.questions) << c.name;
        EXPECT_EQ(s.options, c.strict.options) << c.name;
        const auto l = lenient(c.page);
        EXPECT_EQ(l.questions, c.lenient.questions) << c.name;
        EXPECT_EQ(l.options, c.lenient.options) << c.name;
    }
}

// Only the leading number is removed: "12. 第12题的题目" becomes "第12题的题目", with its inner 12 intact.
TEST(QuestionParsers, NumbersKeepTheirOrderPastNine) {
    std::string page;
    for (int i = 1; i <= 12; ++i)
        page += "<div class=question data-qid=" + std::to_string(i) + "><div class=question-text>" +
                std::to_string(i) + ". 第" + std::to_string(i) + "题的题目</div></div>";
    const auto s = strict(page);
    // Asserted before the lookups because s is const, and operator[] on a const Json needs the key
    // to exist.
    ASSERT_EQ(s.count(), 12u);
    EXPECT_EQ(s.questions["question_12"], "第12题的题目");
    EXPECT_EQ(s.questions.begin().key(), "question_1");
}

// The limit of 1000000 is far above the output length, so nothing is cut. The page title leaves no
// trace, and each data-value moves into the option text as its letter.
TEST(QuestionDigest, RendersTheQuestionsFound) {
    auto doc = html::Document::parse("<head><title>t</title></head>" + kStrictPage);
    const std::string digest = extract_visible_text_from_html(*doc, 1000000);
    EXPECT_EQ(digest,
              "<div data-qid=\"1\">\n"
              "  <div class=\"question-text\">中国的首都是？</div>\n"
              "  <div class=\"options\">\n"
              "    <div class=\"option\">A. 北京</div>\n"
              "    <div class=\"option\">B. 上海</div>\n"
              "    <div class=\"option\">C. C上海</div>\n"
              "    <div class=\"option\">D. Door</div>\n"
              "    <div class=\"option\"></div>\n"
              "  </div>\n"
              "</div>");
}

// Three ways through the digest: a data-qid on an element without the question class, a page
// without questions, and a cut.
TEST(QuestionDigest, SecondPassAndPlainBody) {
    auto with_qid = html::Document::parse(
        R"(<p data-qid="7">3 世界最高的山峰是？<span data-value="A">珠峰</span></p>)");
    // The option sits inside the question element, so "珠峰" appears twice: in the question text and
    // as option A. The leading "3 " goes although no punctuation follows it.
    EXPECT_EQ(extract_visible_text_from_html(*with_qid, 1000000),
              "<div data-qid=\"7\">\n  <div class=\"question-text\">世界最高的山峰是？"
              "珠峰</div>\n  <div class=\"options\">\n    <div class=\"option\">A. "
              "珠峰</div>\n  </div>\n</div>");
    auto plain = html::Document::parse(
        R"(<head><style>p{}</style></head><body class="b"><p style="x" class="c" id="i">你好 &amp; <b>再见</b></p><svg><text>图</text></svg><br></body>)");
    // With no question found the body itself is rendered: style and class attributes and the svg
    // are dropped, while id and inline tags stay.
    EXPECT_EQ(extract_visible_text_from_html(*plain, 1000000),
              "<body><p id=\"i\">你好 &amp; <b>再见</b></p><br></body>");
    // Ten characters reach exactly as far as "<body><p i". The marker is added after the cut, so
    // the result is longer than the limit.
    EXPECT_EQ(extract_visible_text_from_html(*plain, 10), "<body><p i\n...[内容已截断]...");
}

// Markup characters from the page come back escaped: quotes only inside attribute values.
TEST(QuestionDigest, EscapesTextAndAttributes) {
    // Entities are decoded on parsing and escaped once on output, so "&lt;" in the page stays
    // "&lt;" and does not grow into "&amp;lt;".
    auto rendered = html::Document::parse(
        R"(<div class="question" data-qid="a&quot;b&amp;c&lt;d'e&gt;"><div class="question-text">1. 甲 &amp; 乙 &lt;丙&gt; "丁" '戊' 是？</div><div class="option" data-value="A">"对" &amp; 'ok'</div></div>)");
    EXPECT_EQ(extract_visible_text_from_html(*rendered, 1000000),
              "<div data-qid=\"a&quot;b&amp;c&lt;d'e&gt;\">\n"
              "  <div class=\"question-text\">甲 &amp; 乙 &lt;丙&gt; \"丁\" '戊' 是？</div>\n"
              "  <div class=\"options\">\n"
              "    <div class=\"option\">A. \"对\" &amp; 'ok'</div>\n"
              "  </div>\n"
              "</div>");
    auto plain = html::Document::parse(
        "<body><p title='say \"hi\" &amp; <go> it&#39;s'>\"a\" &lt;b&gt; 'c' &amp;amp; "
        "\t</p><p title=\"\"></p></body>");
    // "&amp;amp;" stands for the literal text "&amp;" and must come back in its doubled form. The
    // numeric entity for the apostrophe returns as a plain character, and an empty title attribute
    // is kept.
    EXPECT_EQ(extract_visible_text_from_html(*plain, 1000000),
              "<body><p title=\"say &quot;hi&quot; &amp; &lt;go&gt; it's\">\"a\" &lt;b&gt; 'c' "
              "&amp;amp; \t</p><p title=\"\"></p></body>");
}

// The digest reads only what a person sees: scripts, styles, pictures and embedded objects
// inside a question add nothing to its text.
TEST(QuestionDigest, LeavesOutElementsNobodyReads) {
    auto doc = html::Document::parse(
        R"(<div class="question" data-qid="1"><div class="question-text">2. 题目<svg><text>图</text></svg><noscript>请开启</noscript><script>x()</script><style>p{}</style> 正文 <!-- 注释 --><b> 加粗 </b>在此</div><div class="option" data-value="A"><object>o</object><canvas>c</canvas> 甲 <iframe>f</iframe></div></div>)");
    // Each piece of text is trimmed and joined without a separator, so " 正文 " and " 加粗 " close up
    // to "正文加粗".
    EXPECT_EQ(extract_visible_text_from_html(*doc, 1000000),
              "<div data-qid=\"1\">\n"
              "  <div class=\"question-text\">题目正文加粗在此</div>\n"
              "  <div class=\"options\">\n"
              "    <div class=\"option\">A. 甲</div>\n"
              "  </div>\n"
              "</div>");
}

}  // namespace
}  // namespace tv::ai_services
