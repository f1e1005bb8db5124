// The page rewrites after an activity rename and a copy into another activity: names are
// matched and inserted literally, whatever characters they hold.
#include "workspace/activity_rewrite.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tv::workspace {
namespace {

struct RenameCase {
    const char* what;
    std::string teacher, old_name, new_name, page, expected;
};

TEST(ActivityRewrite, RenameTable) {
    const RenameCase cases[] = {
        {"all three places", "zhang", "quiz1", "quiz2",
         R"(const CFG = {"activity_id": "quiz1"}; fetch('/我的课件/zhang/quiz1/a.png');)"
         R"(<input type="hidden" name="activity_id" value="quiz1">)",
         R"(const CFG = {"activity_id": "quiz2"}; fetch('/我的课件/zhang/quiz2/a.png');)"
         R"(<input type="hidden" name="activity_id" value="quiz2">)"},
        {"a name that is a prefix of another stays apart", "zhang", "quiz1", "quiz2",
         R"({"activity_id":"quiz10"} /我的课件/zhang/quiz10/ <input name='activity_id' value='quiz10'>)",
         R"({"activity_id":"quiz10"} /我的课件/zhang/quiz10/ <input name='activity_id' value='quiz10'>)"},
        {"white space around the colon", "zhang", "quiz1", "quiz2",
         "\"activity_id\"  :\n \"quiz1\"", "\"activity_id\"  :\n \"quiz2\""},
        {"regex characters in the old name are literal", "zhang", "a.c(1)+", "new",
         R"("activity_id": "a.c(1)+" "activity_id": "abc11" /我的课件/zhang/a.c(1)+/x)",
         R"("activity_id": "new" "activity_id": "abc11" /我的课件/zhang/new/x)"},
        {"$1 and \\1 in the new name come out as typed", "zhang", "q", "$1\\1${2}",
         R"("activity_id": "q" /我的课件/zhang/q/)",
         R"("activity_id": "$1\1${2}" /我的课件/zhang/$1\1${2}/)"},
        {"Chinese names", "张老师", "一班测验", "2班",
         R"("activity_id": "一班测验" /我的课件/张老师/一班测验/i.png)",
         R"("activity_id": "2班" /我的课件/张老师/2班/i.png)"},
        {"another teacher's path is left alone", "zhang", "quiz1", "quiz2", "/我的课件/li/quiz1/",
         "/我的课件/li/quiz1/"},
        {"a teacher name with regex characters", "t.x", "quiz1", "quiz2",
         "/我的课件/t.x/quiz1/ /我的课件/tax/quiz1/", "/我的课件/t.x/quiz2/ /我的课件/tax/quiz1/"},
        {"case-sensitive", "zhang", "Quiz", "q", R"("activity_id": "quiz")",
         R"("activity_id": "quiz")"},
        {"a backslash in the old name", "zhang", R"(a\d)", "b",
         R"("activity_id": "a\d" "activity_id": "a1")",
         R"("activity_id": "b" "activity_id": "a1")"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rewrite_renamed_activity(c.page, c.teacher, c.old_name, c.new_name), c.expected)
            << c.what;
}

struct CopyCase {
    const char* what;
    std::string teacher, activity, page, expected;
};

TEST(ActivityRewrite, CopyTable) {
    const CopyCase cases[] = {
        {"all five places", "zhang", "quiz3",
         R"({"teacher": "li", "activity_id": "quiz1"} /我的课件/li/other/pic.png )"
         R"(<input type="hidden" name="teacher" value="li"><input name="activity_id" value='quiz1'>)",
         R"({"teacher": "zhang", "activity_id": "quiz3"} /我的课件/zhang/quiz3/pic.png )"
         R"(<input type="hidden" name="teacher" value="zhang"><input name="activity_id" value='quiz3'>)"},
        {"empty values are filled", "zhang", "quiz3", R"({"teacher":"", "activity_id":""})",
         R"({"teacher":"zhang", "activity_id":"quiz3"})"},
        {"$ and \\ in the names come out as typed", R"(t$1)", R"(a\0)",
         R"("teacher": "x" "activity_id": "y" /我的课件/x/y/)",
         R"("teacher": "t$1" "activity_id": "a\0" /我的课件/t$1/a\0/)"},
        {"Chinese names", "张老师", "2班", R"("activity_id": "一班")", R"("activity_id": "2班")"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(adapt_copied_page(c.page, c.teacher, c.activity), c.expected) << c.what;
}

}  // namespace
}  // namespace tv::workspace
