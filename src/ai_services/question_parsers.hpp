#pragma once
// Questions of a published quiz page as data: numbered question texts and, per question, the
// option texts ("A. 北京"). No model is asked: a strict parser reads the markup the page
// generator is told to write (elements of class "question" with `data-qid`), a lenient one
// recognises many common quiz markups, and a digest renders what was found for the log.
#include <cstddef>
#include <string>
#include <string_view>

#include "common/html_dom.hpp"
#include "common/json.hpp"

namespace tv::ai_services {

struct ExtractedQuestions {
    Json questions = Json::object();  // "question_1" -> text
    Json options = Json::object();    // "question_1" -> [option texts]
    std::size_t count() const { return questions.size(); }
};

// The strict parser: every element of class "question" with a non-empty `data-qid` and a
// descendant of class "question-text"; options from descendants of class "option" with a
// `data-value`.
ExtractedQuestions extract_questions_strict(const html::Document& doc);

// The lenient parser (questions longer than five characters only).
ExtractedQuestions extract_questions_local(const html::Document& doc);

// A compact rendering of the page's questions, at most max_chars characters (then cut with a
// note); the page's body without classes and styles when no question is recognised.
std::string extract_visible_text_from_html(const html::Document& doc, std::size_t max_chars);

// A leading run of digits removed together with the run of ".", "、" and white space after
// it: "1. 中国的首都是？" -> "中国的首都是？".
std::string strip_question_number(std::string_view text);

}  // namespace tv::ai_services
