/*
 * Retargets a page's text by running regular-expression replacements one after another, each
 * working on the result of the one before. Both entry points go through replace_between, which
 * keeps the text on either side of a name and swaps only what lies between. A rename looks for one
 * quoted old name, so links to other activities survive; a copy matches whatever name stands in
 * those places.
 */
#include "workspace/activity_rewrite.hpp"

#include <string>

#include "common/regex.hpp"

namespace tv::workspace {
namespace {

// Replaces every match of pattern (two groups) by group 1, `value`, group 2.
std::string replace_between(std::string_view text, const std::string& pattern,
                            std::string_view value) {
    const Regex re(pattern);
    // Built by a callback rather than a replacement template, so a "$1" inside value stays plain
    // text.
    return re.replace(text, [value](const Regex::Match& m) {
        std::string out(m.group(1));
        out += value;
        out += m.group(2);
        return out;
    });
}

constexpr std::string_view kCourseware = "/我的课件/";
constexpr const char* kQuote = R"(["'])";

}  // namespace

std::string rewrite_renamed_activity(std::string_view page, std::string_view teacher,
                                     std::string_view old_name, std::string_view new_name) {
    const std::string old_q = Regex::quote(old_name);
    std::string text =
        replace_between(page, R"(("activity_id"\s*:\s*"))" + old_q + "(\")", new_name);
    text = replace_between(
        text, "(" + Regex::quote(kCourseware) + Regex::quote(teacher) + "/)" + old_q + "(/)",
        new_name);
    return replace_between(text,
                           std::string(R"((<input[^>]*name=)") + kQuote + "activity_id" + kQuote +
                               "[^>]*value=" + kQuote + ")" + old_q + "(" + kQuote + "[^>]*>)",
                           new_name);
}

std::string adapt_copied_page(std::string_view page, std::string_view teacher,
                              std::string_view activity) {
    std::string text = replace_between(page, R"(("teacher"\s*:\s*")[^"]*("))", teacher);
    text = replace_between(text, R"(("activity_id"\s*:\s*")[^"]*("))", activity);
    std::string both(teacher);
    both += '/';
    both += activity;
    both += '/';
    {
        // Teacher and activity change in one match: with teacher wang and activity quiz2,
        // /我的课件/li/quiz1/a.html becomes /我的课件/wang/quiz2/a.html.
        const Regex re("(" + Regex::quote(kCourseware) + ")[^/]+(/[^/]+/)");
        text = re.replace(
            text, [&both](const Regex::Match& m) { return std::string(m.group(1)) + both; });
    }
    // The value part may be empty, so a hidden input with value="" is filled in as well.
    for (const auto& [field, value] :
         {std::pair<const char*, std::string_view>{"teacher", teacher}, {"activity_id", activity}})
        text = replace_between(text,
                               std::string(R"((<input[^>]*name=)") + kQuote + field + kQuote +
                                   "[^>]*value=" + kQuote + R"()[^"']*()" + kQuote + ")",
                               value);
    return text;
}

}  // namespace tv::workspace
