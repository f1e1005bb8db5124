// The page prompt: what it tells the model about this server must match the submission API,
// and the four replacements run in their order.
#include <gtest/gtest.h>

#include "ai_services/prompt_template.hpp"
#include "common/text.hpp"

namespace tv::ai_services {
namespace {

// Checks the page prompt by searching its text for required and forbidden pieces, then checks how
// placeholders are filled. Most tests read the one shared template, while the filling test begins
// with a tiny template whose result can be compared whole. The helper here counts occurrences,
// which lets a test demand exactly one placeholder or an even number of code fences. Rewording the
// prompt can therefore break tests even if its meaning is unchanged.
std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    // The search resumes one character after each hit, so overlapping matches count: four
    // backticks in a row hold two matches of three.
    for (auto p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

TEST(PromptTemplateTest, AccessorsGiveOneText) {
    // Comparing addresses proves that both accessors return the same object, not two equal copies
    // that could drift apart.
    EXPECT_EQ(&get_internal_prompt_template(), &get_default_prompt_template());
    EXPECT_EQ(load_prompt_template(), get_internal_prompt_template());
    const std::string& t = get_default_prompt_template();
    EXPECT_TRUE(text::ends_with(t, "\n"));
    // The reference text and the prompt may be long, so each placeholder must occur once or its
    // content would be inserted repeatedly.
    EXPECT_EQ(count(t, "{{ref_content}}"), 1u);
    EXPECT_EQ(count(t, "{{prompt}}"), 1u);
    EXPECT_EQ(count(t, "{{task}}"), 0u);
    // Code fences are closed: an open fence would make the rest of the prompt read as code.
    EXPECT_EQ(count(t, "```") % 2, 0u);
}

TEST(PromptTemplateTest, BlocksInOrderWithTheirFixedTexts) {
    const std::string& t = get_default_prompt_template();
    // Several pieces share wording, such as the path-reading script that appears twice, so the
    // longer strings carry enough context to identify the intended block.
    const char* in_order[] = {
        "<meta charset=\"UTF-8\">",
        "目标：",
        "数据中台接口规范",
        "1. 提交接口",
        "/api/submit",
        "文件上传方式（如果需要）：",
        "示例（JavaScript）：",
        "纯 JSON 提交（无文件）：",
        "2. 查询接口",
        "/api/submissions",
        "3. 文件访问",
        "/我的课件/{{teacher}}/uploads/{{activity_id}}/<filename>",
        "生成要求：",
        "const pathParts = window.location.pathname.split('/');\n"
        "const teacher = decodeURIComponent(pathParts[2]);  // 必须为 /我的课件/ 后的第一级\n"
        "const activityId = decodeURIComponent(pathParts[pathParts.length - 2]);\n",
        "【重要要求】",
        "<input type=\"hidden\" name=\"teacher\" id=\"teacher\">",
        "<input type=\"hidden\" name=\"activity_id\" id=\"activity_id\">",
        "动态获取 teacher 和 activity_id：",
        "javascript\nconst pathParts = window.location.pathname.split('/');\n"
        "const teacher = decodeURIComponent(pathParts[2]);\n"
        "const activityId = decodeURIComponent(pathParts[pathParts.length - 2]);\n"
        "document.getElementById('teacher').value = teacher;\n"
        "document.getElementById('activity_id').value = activityId;\n",
        "提交接口：",
        "可选功能：",
        "/api/submissions/delete",
        "参考文件内容（如果有）：\n{{ref_content}}\n",
        "用户具体要求：\n{{prompt}}\n",
        "输出要求：\n",
    };
    std::size_t at = 0;
    for (const char* piece : in_order) {
        const std::size_t found = t.find(piece, at);
        // Has to stop the test: npos + 1 wraps to 0, and the next search would start again from
        // the top and lose the order.
        ASSERT_NE(found, std::string::npos) << piece;
        // Moving one past the start of the match, not its end, enforces ascending positions while
        // still letting neighbouring pieces overlap.
        at = found + 1;
    }
    // These field names may stand anywhere in the text; their order is not checked.
    for (const char* field : {"teacher", "activity_id", "student_id", "files", "data", "limit",
                              "offset", "filenames", "_files", "_server_timestamp", "url"})
        EXPECT_NE(t.find(field), std::string::npos) << field;
}

TEST(PromptTemplateTest, DescribesTheSubmissionApiAsItIs) {
    const std::string& t = get_default_prompt_template();
    // The listing needs activity_id; it has no cap on limit; records carry no _meta; the
    // handle for deletion is _filename.
    EXPECT_NE(t.find("activity_id：活动标识（必填"), std::string::npos);
    // The required wording must be present and the optional wording absent, so a second,
    // contradicting description elsewhere in the prompt is caught as well.
    EXPECT_EQ(t.find("activity_id：活动标识（可选"), std::string::npos);
    // This bans the digits anywhere, so even an unrelated example containing 500 would fail here.
    EXPECT_EQ(t.find("500"), std::string::npos);
    EXPECT_EQ(t.find("_meta"), std::string::npos);
    EXPECT_NE(t.find("\"_filename\""), std::string::npos);
    EXPECT_NE(t.find("\"task_name\": \"course_001\""), std::string::npos);
    EXPECT_NE(t.find("\"student_id\": \"S001\""), std::string::npos);
    EXPECT_NE(t.find("\"teacher\": \"张三\""), std::string::npos);
    EXPECT_NE(t.find("\"_server_timestamp\": \"2025-03-21T14:30:00\""), std::string::npos);
    EXPECT_NE(t.find("201"), std::string::npos);
}

TEST(PromptTemplateTest, FillingOrder) {
    const std::string t = "P={{prompt}}|R={{ref_content}}|T={{teacher}}|A={{activity_id}}";
    // The prompt goes in first, so the {{ref_content}}, {{teacher}} and {{task}} it carries are
    // filled by later steps. The reference text arrives after the prompt step, so its own
    // {{prompt}} stays literal. The last argument replaces {{task}}, giving unit1, while
    // {{activity_id}} is left alone.
    EXPECT_EQ(fill_prompt_template(t, "做题{{teacher}}{{ref_content}}{{task}}", "参考{{prompt}}",
                                   "teach", "unit1"),
              "P=做题teach参考{{prompt}}unit1|R=参考{{prompt}}|T=teach|A={{activity_id}}");
    const std::string filled = fill_prompt_template(get_internal_prompt_template(), "画一个钟",
                                                    "无参考文件", "teach", "u1");
    // In the real template the teacher is filled in but {{activity_id}} must survive, since the
    // page works that value out from its own address.
    EXPECT_NE(filled.find("/我的课件/teach/uploads/{{activity_id}}/<filename>"), std::string::npos);
    EXPECT_NE(filled.find("参考文件内容（如果有）：\n无参考文件\n"), std::string::npos);
    EXPECT_NE(filled.find("用户具体要求：\n画一个钟\n"), std::string::npos);
    // Every occurrence of the teacher placeholder has to be replaced, not just the first.
    EXPECT_EQ(filled.find("{{teacher}}"), std::string::npos);
}

}  // namespace
}  // namespace tv::ai_services
