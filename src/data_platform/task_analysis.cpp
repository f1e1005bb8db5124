/*
 * Turns an activity's submissions into an AI-written HTML report and saves a finished report as a
 * file in the activity's folder. Both public calls wrap an inner function in a try block, so a
 * standard exception becomes a logged 500 reply. Both inner functions read the body through one
 * BodyReader and let target_of settle whose activity is meant before records or folders are
 * touched. The two requests share no state here: the report goes back in the first reply, and the
 * save request has to carry the html again.
 */
#include "data_platform/task_analysis.hpp"

#include <filesystem>

#include "ai_services/chat_call.hpp"
#include "ai_services/page_names.hpp"
#include "common/fs.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "common/time.hpp"
#include "workspace/request_args.hpp"
#include "workspace/temp_file.hpp"

namespace tv::data_platform {
namespace {

namespace stdfs = std::filesystem;

Reply answer(int status, bool success, std::string message) {
    Json body = Json::object();
    body["success"] = success;
    body["message"] = std::move(message);
    return {status, std::move(body)};
}

// The teacher whose activity is meant, or the refusal.
struct Target {
    std::string teacher, activity;
    std::optional<Reply> refused;
};

// The checks run in a fixed order: unreadable body 400, no login 401, empty activity 400, another
// teacher's folder without admin rights 403. Once refused is empty, who.username is known to be
// set, and analyze relies on that when it dereferences it for the progress ticket.
Target target_of(const SessionTeacher& who, workspace::BodyReader& b) {
    Target t;
    t.activity = text::trim(b.text("activity_id"));
    const std::string named = b.text("teacher");
    if (!b.ok()) {
        t.refused = answer(400, false, "无效的请求数据");
        return t;
    }
    if (!who.username) {
        t.refused = answer(401, false, "未登录");
        return t;
    }
    t.teacher = named.empty() ? *who.username : named;
    if (t.activity.empty())
        t.refused = answer(400, false, "缺少必要参数");
    else if (t.teacher != *who.username && !who.is_admin)
        t.refused = answer(403, false, "无权操作其他教师目录");
    return t;
}

Reply analyze(ai_services::AiService& ai, TaskData& tasks, const SessionTeacher& who,
              const Json* body) {
    workspace::BodyReader b(body);
    const auto id = b.raw("requestId");
    // A missing or non-string requestId becomes an empty id instead of a refusal.
    const std::string request_id =
        id && id->is_string() ? ai_services::usable_request_id(id->get<std::string>()) : "";
    Target t = target_of(who, b);
    if (t.refused) return *t.refused;
    // Key, records and model settings are checked before the progress ticket is created, so a
    // request refused here never opens one.
    const ai_services::KeyChoice key = ai.config().select_ai_key();
    if (!key.ok) return answer(403, false, key.message);

    // text_of refuses an activity without records, so the model is not called with nothing to
    // analyse.
    auto text = tasks.text_of(t.teacher, t.activity);
    if (auto* refused = std::get_if<Reply>(&text)) return *refused;

    const Json config = ai.config().get_ai_config();
    const Json section = config.value("text_model", Json());
    if (!section.is_object()) return answer(500, false, "文本模型未配置");
    const std::string base_url = json::string_or(section, "base_url");
    if (base_url.empty()) return answer(500, false, "文本模型 base_url 未配置");
    const ai_services::ModelChoice model = ai.config().get_next_model_and_suffix();
    log::line("[ANALYZE] 分析活动数据: teacher=" + t.teacher + ", activity=" + t.activity +
              ", model=" + model.model);

    // The callback below holds a reference to this stack object, so it must not be invoked after
    // this function has returned.
    ai_services::ProgressTicket progress(ai.progress(), *who.username, request_id);
    const auto html = ai_services::call_ai_model_for_html(
        std::get<std::string>(text), model.model, base_url, key.key, ai.chat_settings(),
        [&progress](std::string_view content, std::size_t chars) {
            progress.update(content, chars);
        });
    // No result and an empty page count as the same failure. Either way the ticket is closed, by
    // fail or by done, before the reply leaves.
    if (!html || html->empty()) {
        progress.fail("AI分析失败");
        return answer(500, false, "AI分析失败");
    }
    progress.done(Json::object());
    Reply done = answer(200, true, "分析完成");
    done.body["html"] = *html;
    return done;
}

Reply save(ai_services::AiService& ai, const SessionTeacher& who, const Json* body) {
    workspace::BodyReader b(body);
    const std::string html = b.text("html");
    Target t = target_of(who, b);
    if (t.refused) return *t.refused;
    if (html.empty()) return answer(400, false, "缺少必要参数");
    const auto folder = ai_services::safe_join_teacher_path(ai.paths(), t.teacher, t.activity);
    if (!folder) return answer(400, false, "无效的文件夹路径");
    std::error_code ec;
    // An existing folder is not an error for create_directories, so ec is set only when the folder
    // cannot be made.
    stdfs::create_directories(*folder, ec);
    if (ec) return answer(500, false, "无法创建文件夹");
    workspace::TempFile tmp(*folder);
    if (!tmp.ok() || !tmp.write(html)) return answer(500, false, "写入文件失败: " + tmp.error());
    const std::string wished = "AI分析报告_" + timefmt::stamp(ai.now()) + ".html";
    // The stored name may differ from the wished one, so the log line and the reply use
    // placed.name.
    const workspace::Placed placed = tmp.place_unique(wished);
    if (!placed.ok) return answer(500, false, "写入文件失败: " + placed.error);
    log::line("[ANALYZE] 分析报告已保存: " + fs::to_utf8(*folder / fs::from_utf8(placed.name)));
    Reply done = answer(200, true, "已保存为 " + placed.name);
    done.body["filename"] = placed.name;
    done.body["fileUrl"] = "/我的课件/" + t.teacher + "/" + t.activity + "/" + placed.name;
    return done;
}

}  // namespace

Reply analyze_task(ai_services::AiService& ai, TaskData& tasks, const SessionTeacher& who,
                   const Json* body) {
    try {
        return analyze(ai, tasks, who, body);
    } catch (const std::exception& e) {
        log::line(std::string("[ANALYZE] 异常: ") + e.what());
        return answer(500, false, e.what());
    }
}

Reply save_analysis(ai_services::AiService& ai, const SessionTeacher& who, const Json* body) {
    try {
        return save(ai, who, body);
    } catch (const std::exception& e) {
        log::line(std::string("[ANALYZE] 保存异常: ") + e.what());
        return answer(500, false, e.what());
    }
}

}  // namespace tv::data_platform
