/*
 * Handles the request that extracts a quiz page's questions and stores them in the metadata of the
 * activity's folder. The request passes through field checks, login and ownership checks, path
 * resolution, reading and parsing before anything is written, so a refusal up to that point leaves
 * the disk unchanged. The public function wraps generate() and turns exceptions into a 500 reply.
 */
#include "ai_services/task_questions.hpp"

#include <filesystem>
#include <stdexcept>

#include "ai_services/page_names.hpp"
#include "ai_services/question_parsers.hpp"
#include "ai_services/text_file.hpp"
#include "common/fs.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "workspace/request_args.hpp"

namespace tv::ai_services {
namespace {

namespace stdfs = std::filesystem;

constexpr auto answer = &message_reply;

Reply generate(AiService& ai, data::TaskMetaStore& metas, const Caller& caller, const Json* body) {
    log::line("=== generate-task-questions 开始处理 ===");
    workspace::BodyReader b(body);
    const std::string teacher = b.text("teacher");
    const std::string activity = b.text("activity_id");
    const std::string page_path = b.text("html_file_path");
    const bool use_local = b.truthy("use_local");
    // Checked once after the four reads; the exception ends up as a 500 reply in
    // generate_task_questions.
    if (!b.ok()) throw std::runtime_error(malformed_body_text(body));
    log::line("=== generate-task-questions 请求数据 ===");
    log::line("teacher: " + teacher);
    log::line("activity_id: " + activity);
    log::line("html_file_path: " + page_path);
    log::line(std::string("use_local: ") + (use_local ? "True" : "False"));

    if (teacher.empty() || activity.empty() || page_path.empty())
        return answer(400, false, "缺少必要参数");
    // Must come before the next test, which dereferences caller.teacher. An administrator needs a
    // logged-in teacher name too.
    if (!caller.teacher) return answer(401, false, "未登录");
    if (teacher != *caller.teacher && !caller.is_admin)
        return answer(403, false, "无权操作其他教师目录");

    const auto folder = safe_join_teacher_path(ai.paths(), teacher, activity);
    if (!folder) return answer(400, false, "无效的任务文件夹路径");
    // Resolved against the teacher's folder, not the activity's, so the page may lie outside the
    // folder that receives the questions.
    const auto page = safe_join_teacher_path(ai.paths(), teacher, page_path);
    std::error_code ec;
    if (!page || !stdfs::is_regular_file(*page, ec))
        return answer(404, false, "HTML文件不存在: " + page_path);

    const TextFile source = read_text_file(*page);
    if (!source.ok) return answer(500, false, "读取HTML失败: " + source.error);
    std::string parse_error;
    const auto doc = html::Document::parse(source.text, &parse_error);
    if (!doc) {
        log::line("本地解析失败：" + parse_error);
        return answer(400, false, "HTML解析失败: " + parse_error);
    }
    // The digest serves the log alone; the stored questions come from the parsers below.
    const std::string digest = extract_visible_text_from_html(*doc, 1000000);
    log::line("OK: HTML 预处理完成：原始" + std::to_string(source.chars) + "字符 -> 可见" +
              std::to_string(text::length(digest)) + "字符");

    ExtractedQuestions found;
    if (use_local) {
        log::line("使用本地解析模式...");
        found = extract_questions_local(*doc);
        if (found.count() == 0) return answer(400, false, "本地解析失败，未提取到题目");
    } else {
        log::line("使用 AI 生成模式...");
        log::line("[DEBUG] 使用本地解析结果（更稳定）");
        // No model is called in this branch either. Unlike the lenient branch, finding no
        // questions is not an error here: empty objects are stored and the reply is 200.
        found = extract_questions_strict(*doc);
        log::line("[DEBUG] 本地解析完成: " + std::to_string(found.count()) + " 道题目");
    }

    // The folder is made only now that there is something to store in it.
    stdfs::create_directories(*folder, ec);
    if (ec) return answer(500, false, "保存元数据失败");
    log::line("DEBUG: 准备保存 .task.json 到：" + fs::to_utf8(*folder));
    Json saved;
    // Replaces just the two question keys and keeps the other metadata. The copy is taken inside
    // the callback, so the reply carries the whole object as it was handed over for saving.
    const bool ok = metas.update_folder_meta(*folder, [&](Json& meta) {
        if (!meta.is_object()) meta = Json::object();
        meta["questions"] = found.questions;
        meta["options"] = found.options;
        saved = meta;
    });
    if (!ok) return answer(500, false, "保存元数据失败");
    Reply done = answer(200, true, "题目生成成功");
    done.body["data"] = std::move(saved);
    return done;
}

}  // namespace

Reply generate_task_questions(AiService& ai, data::TaskMetaStore& metas, const Caller& caller,
                              const Json* body) {
    try {
        return generate(ai, metas, caller, body);
    } catch (const std::exception& e) {
        log::line(std::string("生成题目异常: ") + e.what());
        return answer(500, false, e.what());
    }
}

}  // namespace tv::ai_services
