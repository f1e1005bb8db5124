/*
 * Parses short HTML strings and checks the resulting tree by walking it, looking up tags and
 * asking for source positions, then checks that the depth estimate refuses real nesting but not
 * sloppy tables.
 */
#include "common/html_dom.hpp"

#include <gtest/gtest.h>

#include <string>

using tv::html::Document;
using tv::html::Node;

TEST(HtmlDom, ElementsAttributesAndTextInDocumentOrder) {
    auto doc = Document::parse(
        "<p class=q>一、<b>选择</b>题<img src='a.png'><custom-box data-x=1>x</custom-box>");
    ASSERT_TRUE(doc);
    std::string tags;
    doc->for_each_element([&](Node n) {
        tags += n.tag() + " ";
        return true;
    });
    EXPECT_EQ(tags, "html head body p b img custom-box ");
    auto p = doc->elements_by_tag("p").at(0);
    EXPECT_EQ(p.attr("class").value_or(""), "q");
    EXPECT_EQ(p.text(), "一、选择题x");
    EXPECT_EQ(p.source_offset(), 0u);
    EXPECT_EQ(p.source_tag(), "<p class=q>");
    EXPECT_EQ(doc->elements_by_tag("img").at(0).attr("src").value_or(""), "a.png");
    EXPECT_FALSE(doc->elements_by_tag("img").at(0).attr("alt"));
    // The input has no body tag. The parser supplied the element, so it has no place in the source
    // and reports npos, while the p starts at byte 0.
    EXPECT_EQ(doc->elements_by_tag("body").at(0).source_offset(), std::string::npos);
}

TEST(HtmlDom, DeepNestingIsRefusedBeforeParsingButOldTablesAreNot) {
    std::string deep;
    for (int i = 0; i < 200000; ++i) deep += "<div>";
    std::string error;
    EXPECT_FALSE(Document::parse(deep, &error));
    EXPECT_NE(error.find("deeper"), std::string::npos);

    // Thousands of unclosed cells and paragraphs do not nest.
    std::string wide = "<table>";
    for (int i = 0; i < 20000; ++i) wide += "<tr><td>x<td><p>y<br>";
    wide += "</table><script>if (a<b) { '<div><div>' }</script>";
    // Neither 20,000 rows of unclosed cells nor the div tags inside the script string may raise
    // the estimate.
    EXPECT_LT(tv::html::estimated_depth(wide), 5u);
    EXPECT_TRUE(Document::parse(wide));
}
