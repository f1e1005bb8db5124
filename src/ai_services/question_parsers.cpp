/*
 * Turns a parsed quiz page into numbered questions with labelled options, using CSS selectors and
 * text clean-up. The strict and the lenient parser each walk the document on their own and store
 * their results through keep(), which gives a question and its options the same key. The digest is
 * a separate path: a first pass over elements of class "question", a second over elements with
 * data-qid if the first keeps nothing, and the page's plain markup if both come up empty. The
 * number strippers differ in how much they remove, so they cannot be swapped between paths.
 */
#include "ai_services/question_parsers.hpp"

#include <set>
#include <vector>

#include "common/html_select.hpp"
#include "common/log.hpp"
#include "common/markup_escape.hpp"
#include "common/text.hpp"

namespace tv::ai_services {
namespace {

using html::Node;
using html::Selector;

bool is_digit(char32_t c) {
    return c >= U'0' && c <= U'9';
}

// Code points after a leading run of digits, or npos when the text does not start with one.
std::size_t after_digits(const std::u32string& t) {
    // Zero digits give npos rather than 0, which lets callers hand the text back unchanged: "12.
    // 题" gives 2, "一、题" gives npos.
    std::size_t i = 0;
    while (i < t.size() && is_digit(t[i])) ++i;
    return i == 0 ? std::u32string::npos : i;
}

// The lenient form: digits, at most one "." or "、", then white space.
std::string strip_number_once(std::string_view text) {
    // Works on code points, because "、" takes three bytes in UTF-8 and cannot be compared as one
    // char. At most one separator goes: "3.、甲" becomes "、甲".
    const std::u32string t = text::to_u32(text);
    std::size_t i = after_digits(t);
    if (i == std::u32string::npos) return std::string(text);
    if (i < t.size() && (t[i] == U'.' || t[i] == U'、')) ++i;
    while (i < t.size() && text::is_space(t[i])) ++i;
    return text::to_utf8(std::u32string_view(t).substr(i));
}

// The digest's second pass: the number goes only when a separator follows it.
std::string strip_number_with_separator(std::string_view text) {
    const std::u32string t = text::to_u32(text);
    const std::size_t digits = after_digits(t);
    if (digits == std::u32string::npos) return std::string(text);
    std::size_t i = digits;
    while (i < t.size() && (t[i] == U'.' || t[i] == U'、' || text::is_space(t[i]))) ++i;
    // Digits without a separator belong to the sentence: "2024年发生了什么" stays whole, while "2. 首都"
    // becomes "首都".
    if (i == digits) return std::string(text);
    return text::to_utf8(std::u32string_view(t).substr(i));
}

// A leading run of "." and white space removed.
std::string strip_dots(std::string_view text) {
    const std::u32string t = text::to_u32(text);
    std::size_t i = 0;
    while (i < t.size() && (t[i] == U'.' || text::is_space(t[i]))) ++i;
    return text::to_utf8(std::u32string_view(t).substr(i));
}

std::string attr_or_empty(Node n, std::string_view name) {
    const auto v = n.attr(name);
    return v ? std::string(*v) : std::string();
}

void keep(ExtractedQuestions& out, std::string text, Json options) {
    // Taken once, before either insert; computed again for the options it would give the next
    // number. Numbers follow the kept questions, not the page: if the second of three is skipped,
    // the third becomes "question_2".
    const std::string key = "question_" + std::to_string(out.questions.size() + 1);
    out.questions[key] = std::move(text);
    out.options[key] = std::move(options);
}

// An option's text as "value. text" unless it already begins so.
std::string labelled(const std::string& value, const std::string& text) {
    // With value "A", "A. 北京" stays and "北京" becomes "A. 北京". An empty text stays empty instead of
    // turning into a bare label.
    if (text.empty() || text.starts_with(value + ".")) return text;
    return value + ". " + text;
}

// ---- the digest ----

const std::set<std::string> kDropped = {"script", "style",  "noscript", "link",   "meta", "svg",
                                        "canvas", "object", "embed",    "iframe", "head"};
const std::set<std::string> kVoid = {"area",  "base", "br",   "col",   "embed",  "hr",    "img",
                                     "input", "link", "meta", "param", "source", "track", "wbr"};

bool dropped(Node n) {
    return n.is_element() && kDropped.count(n.tag()) > 0;
}

bool inside_dropped(Node n) {
    // Starts at the node itself and climbs to the root, since a selector also matches elements
    // that lie below a dropped one.
    for (Node p = n; p.valid(); p = p.parent())
        if (dropped(p)) return true;
    return false;
}

// trimmed_text without the dropped elements.
std::string visible_text(Node node) {
    return html::trimmed_text(node, kDropped);
}

struct DigestQuestion {
    std::string qid;
    std::string text;
    std::vector<std::string> options;
};

std::vector<DigestQuestion> digest_first_pass(const html::Document& doc) {
    static const Selector questions(".question"), stem(".question-text"), div("div"),
        option(".option");
    std::vector<DigestQuestion> out;
    for (Node q : html::select(doc, questions)) {
        const auto qid = q.attr("data-qid");
        if (!qid || qid->empty() || inside_dropped(q)) continue;
        Node text_el = html::select_first(q, stem);
        // Without a "question-text" element the first div stands in; with no div either, the text
        // is empty and the length test below drops the question.
        if (!text_el.valid()) text_el = html::select_first(q, div);
        DigestQuestion d{std::string(*qid),
                         text_el.valid() ? strip_question_number(visible_text(text_el)) : "",
                         {}};
        for (Node o : html::select(q, option)) {
            const std::string value = attr_or_empty(o, "data-value");
            if (!value.empty()) d.options.push_back(labelled(value, visible_text(o)));
        }
        // Six characters are the least that passes: "首都是哪？" has five and is dropped.
        if (text::length(d.text) > 5) out.push_back(std::move(d));
    }
    return out;
}

std::vector<DigestQuestion> digest_second_pass(const html::Document& doc) {
    static const Selector with_qid("[data-qid]"), valued("[data-value]");
    std::vector<DigestQuestion> out;
    for (Node q : html::select(doc, with_qid)) {
        if (inside_dropped(q)) continue;
        // No stem is looked for here, so the question's text is that of the whole element, its
        // options included.
        DigestQuestion d{
            attr_or_empty(q, "data-qid"), strip_number_with_separator(visible_text(q)), {}};
        for (Node o : html::select(q, valued))
            d.options.push_back(labelled(attr_or_empty(o, "data-value"), visible_text(o)));
        if (text::length(d.text) > 5) out.push_back(std::move(d));
    }
    return out;
}

std::string render(const std::vector<DigestQuestion>& questions) {
    std::vector<std::string> lines;
    for (const auto& q : questions) {
        lines.push_back("<div data-qid=\"" + markup::escape_attribute(q.qid) + "\">");
        lines.push_back("  <div class=\"question-text\">" + markup::escape_text(q.text) + "</div>");
        if (!q.options.empty()) {
            lines.push_back("  <div class=\"options\">");
            for (const auto& o : q.options)
                lines.push_back("    <div class=\"option\">" + markup::escape_text(o) + "</div>");
            lines.push_back("  </div>");
        }
        lines.push_back("</div>");
    }
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
    return out;
}

// The markup below an element without the dropped elements and without class and style
// attributes.
std::string plain_markup(Node root) {
    std::string out;
    struct Step {
        Node node;
        bool closing;
    };
    // An explicit stack instead of recursion, so deeply nested markup does not use up the call
    // stack.
    std::vector<Step> stack{{root, false}};
    while (!stack.empty()) {
        const Step step = stack.back();
        stack.pop_back();
        Node n = step.node;
        if (step.closing) {
            out += "</" + n.tag() + ">";
            continue;
        }
        if (n.is_text()) {
            out += markup::escape_text(n.text());
            continue;
        }
        // Skipping here leaves out the whole subtree, because children are pushed only further
        // down.
        if (!n.is_element() || dropped(n)) continue;
        const std::string tag = n.tag();
        out += "<" + tag;
        for (const auto& [name, value] : n.attributes())
            if (name != "class" && name != "style")
                out += " " + std::string(name) + "=\"" + markup::escape_attribute(value) + "\"";
        out += ">";
        if (kVoid.count(tag)) continue;
        // Pushed before the children and so popped after them. The children go on in reverse,
        // which makes the first one come off first and keeps document order.
        stack.push_back({n, true});
        auto kids = n.children();
        for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back({*it, false});
    }
    return out;
}

}  // namespace

std::string extract_visible_text_from_html(const html::Document& doc, std::size_t max_chars) {
    std::vector<DigestQuestion> kept = digest_first_pass(doc);
    // One question kept by the first pass is enough to rule out this wider one; the two results
    // are not merged.
    if (kept.empty()) kept = digest_second_pass(doc);
    log::line("[DEBUG] 提取到 " + std::to_string(kept.size()) + " 道题目");
    if (!kept.empty()) {
        log::line("[DEBUG] 题目列表:");
        for (const auto& q : kept)
            log::line("  - Q" + q.qid + ": " + text::left(q.text, 50) + "... (" +
                      std::to_string(q.options.size()) + " 个选项)");
    }
    std::string digest;
    if (!kept.empty()) {
        digest = render(kept);
    } else {
        const auto bodies = doc.elements_by_tag("body");
        digest = plain_markup(bodies.empty() ? doc.root() : bodies.front());
    }
    // The note comes on top of max_chars: with 1000000 the result can reach 1000014 characters.
    // The cut goes by length alone and may fall inside a tag.
    if (text::length(digest) > max_chars)
        digest = text::left(digest, max_chars) + "\n...[内容已截断]...";
    return digest;
}

// Takes a run of separators of whatever length, even none: "12.、 首都" gives "首都", and "3个选项" gives
// "个选项".
std::string strip_question_number(std::string_view text) {
    const std::u32string t = text::to_u32(text);
    std::size_t i = after_digits(t);
    if (i == std::u32string::npos) return std::string(text);
    while (i < t.size() && (t[i] == U'.' || t[i] == U'、' || text::is_space(t[i]))) ++i;
    return text::to_utf8(std::u32string_view(t).substr(i));
}

// Applies neither the digest's length test nor its check for dropped ancestors, so the two can
// count differently on the same page.
ExtractedQuestions extract_questions_strict(const html::Document& doc) {
    static const Selector questions(".question"), stem(".question-text"), option(".option");
    ExtractedQuestions out;
    for (Node q : html::select(doc, questions)) {
        const auto qid = q.attr("data-qid");
        if (!qid || qid->empty()) continue;
        const Node text_el = html::select_first(q, stem);
        if (!text_el.valid()) continue;
        const std::string text = strip_question_number(html::trimmed_text(text_el));
        Json opts = Json::array();
        for (Node o : html::select(q, option)) {
            const std::string value = attr_or_empty(o, "data-value");
            if (value.empty()) continue;
            std::string t = html::trimmed_text(o);
            // For value "A", "A. 北京" stays, "A 北京" has its letter cut off and put back as "A. 北京",
            // and "北京" gets the label in front. An empty text is still stored, as an empty option.
            if (!t.empty() && !t.starts_with(value + ".")) {
                if (t.starts_with(value))
                    t = value + ". " + text::trim(std::string_view(t).substr(value.size()));
                else
                    t = value + ". " + t;
            }
            opts.push_back(std::move(t));
        }
        // A stem holding just "1." is empty once stripped, so the question is left out and uses up
        // no number.
        if (!text.empty()) keep(out, text, std::move(opts));
    }
    return out;
}

// Nested matches count separately: a "question" inside a "question-block" can give two entries.
ExtractedQuestions extract_questions_local(const html::Document& doc) {
    static const Selector questions(
        ".question, .quiz-item, .problem, .exercise, .question-block, .quiz-block");
    static const Selector stems(".question-text, .question-stem, .title, .question-title");
    static const Selector containers(".options, .choices");
    static const Selector items(".option, .choice, .answer-option, .option-item, .answer-item");
    static const Selector labels("label"), inputs("input"), valued("[data-value]");
    ExtractedQuestions out;
    std::size_t option_count = 0;
    for (Node q : html::select(doc, questions)) {
        const Node stem = html::select_first(q, stems);
        // The number is removed only from a stem. Without one, the whole element's text is taken,
        // options and number included.
        const std::string text =
            stem.valid() ? strip_number_once(html::trimmed_text(stem)) : html::trimmed_text(q);
        Json opts = Json::array();
        for (Node box : html::select(q, containers)) {
            for (Node o : html::select(box, items)) {
                const std::string value = attr_or_empty(o, "data-value");
                std::string t = html::trimmed_text(o);
                // With value "A", "A. 北京" is cut to ". 北京", then to "北京", and labelled again
                // below. A text of just "A" ends up empty and is left out.
                if (!value.empty() && t.starts_with(value))
                    t = strip_dots(text::trim(std::string_view(t).substr(value.size())));
                if (!t.empty()) opts.push_back(value.empty() ? t : value + ". " + t);
            }
            // opts gathers across the boxes of one question, so labels are read only while nothing
            // has been found; options from one box also rule out the label search in later ones.
            if (!opts.empty()) continue;
            for (Node label : html::select(box, labels)) {
                for (Node input : html::select(label, inputs)) {
                    const std::string type = text::lower_ascii(attr_or_empty(input, "type"));
                    if (type != "radio" && type != "checkbox") continue;
                    std::string value = attr_or_empty(input, "value");
                    if (value.empty()) value = attr_or_empty(input, "data-value");
                    const std::string t = html::trimmed_text(label);
                    if (!value.empty() && !t.empty()) opts.push_back(value + ". " + t);
                    // Inputs of other types continue past this, so the first radio or checkbox
                    // decides and a label gives at most one option, none if that input has no
                    // value.
                    break;
                }
            }
        }
        // Last resort for options outside the known containers: elements in the question that
        // carry data-value.
        if (opts.empty()) {
            for (Node o : html::select(q, valued)) {
                const std::string value = attr_or_empty(o, "data-value");
                const std::string t = html::trimmed_text(o);
                if (!value.empty() && !t.empty()) opts.push_back(value + ". " + strip_dots(t));
            }
        }
        if (text::length(text) > 5) {
            // Counted before opts is moved from, and only for questions that are kept.
            option_count += opts.size();
            keep(out, text, std::move(opts));
        }
    }
    log::line("[DEBUG] 本地解析成功：提取到 " + std::to_string(out.count()) + " 道题，" +
              std::to_string(option_count) + " 个选项");
    return out;
}

}  // namespace tv::ai_services
