/*
 * Asks a provider for a video and stores it in a file, by one synchronous call or by a task that
 * is created and then polled, as the base URL decides. Both ways end in download_video, which
 * fetches the URL taken from the provider's answer. A step that fails logs the reason and returns
 * false or an empty result, so callers learn only that there is no video. The calling thread is
 * blocked for the whole time, polling waits included, and the stages are noted on the
 * ProgressTicket along the way.
 */
#include "ai_services/video_generation.hpp"

#include <algorithm>
#include <thread>

#include "ai_services/media_http.hpp"
#include "common/log.hpp"
#include "common/text.hpp"

namespace tv::ai_services {
namespace {

using Clock = std::chrono::steady_clock;

// One duration bounds the connection, the idle time and the whole transfer alike, and the body is
// capped at 16 << 20 = 16,777,216 bytes. This serves the JSON calls; the video itself is fetched
// under video_download and video_max_bytes.
HttpTimeouts limits(std::chrono::seconds each) {
    HttpTimeouts t;
    t.connect = each;
    t.idle = each;
    t.total = each;
    t.max_bytes = 16u << 20;
    return t;
}

bool download_video(const std::string& url, const VideoJob& job, const MediaSettings& settings,
                    ProgressTicket& progress) {
    progress.note(Json{{"stage", "downloading"}});
    log::line("[VIDEO] 下载视频: " + text::left(url, 80) + "...");
    const Downloaded d =
        download_result(url, job.dest, settings.video_download, settings.video_max_bytes);
    if (d.ok) {
        log::line("[VIDEO] 视频下载成功: " + std::to_string(d.bytes) + " 字节");
        return true;
    }
    // An empty error is read as an answer with a refusing HTTP status; otherwise the error text
    // says what went wrong.
    if (d.error.empty())
        log::line("[VIDEO] 视频下载失败: HTTP " + std::to_string(d.status));
    else
        log::line("[VIDEO] 下载视频异常: " + d.error);
    return false;
}

bool openai_compat(AiSession& session, const VideoJob& job, const MediaSettings& settings,
                   ProgressTicket& progress) {
    const std::string url =
        job.base_url + (job.base_url.ends_with("/") ? "" : "/") + "videos/generations";
    const std::string body = json::dump(
        Json{{"model", job.model}, {"prompt", job.prompt}, {"n", 1}, {"size", "1280x720"}}, -1);
    log::line("[VIDEO] OpenAI 兼容接口: " + url);
    log::line("[VIDEO] 请求体: " + text::left(body, 200));
    progress.note(Json{{"stage", "generating"}});
    const ProviderAnswer a =
        call_provider(session, url, job.api_key, &body, limits(settings.video_call));
    // The checks go from the transport to the content: transfer, status, JSON, then the URL. Keep
    // this order, since each one relies on those before it having passed.
    if (!a.transfer.ok) {
        log::line("[VIDEO] OpenAI 兼容接口异常: " + a.transfer.error);
        return false;
    }
    log::line("[VIDEO] 响应: HTTP " + std::to_string(a.transfer.head.status));
    if (a.transfer.head.status != 200) {
        log::line("[VIDEO] 请求失败: " + text::left(a.body, 500));
        return false;
    }
    if (a.json.is_null()) {
        log::line("[VIDEO] OpenAI 兼容接口异常: 响应不是有效的 JSON");
        return false;
    }
    const auto video = first_data_url(a.json);
    if (!video) {
        log::line("[VIDEO] 响应中无视频 URL: " + text::left(json::dump(a.json, -1), 300));
        return false;
    }
    log::line("[VIDEO] 获取到视频 URL，开始下载...");
    return download_video(*video, job, settings, progress);
}

// Gives an empty string when a level is missing, is not an object, or the value is not text.
// Callers therefore need a single empty() test, and a malformed answer does not throw here.
std::string text_at(const Json& j, const char* outer, const char* inner) {
    if (!j.is_object()) return {};
    const auto o = j.find(outer);
    if (o == j.end() || !o->is_object()) return {};
    const auto v = o->find(inner);
    return v != o->end() && v->is_string() ? v->get<std::string>() : std::string();
}

// Returns the id that the polling needs, or nullopt after logging why there is none. The extra
// header asks for the asynchronous form, so the answer is expected to hold output.task_id rather
// than a video.
std::optional<std::string> create_task(AiSession& session, const VideoJob& job,
                                       const MediaSettings& settings) {
    const std::string url = dashscope_creation_url(job.base_url);
    const std::string body =
        json::dump(Json{{"model", job.model},
                        {"input", {{"prompt", job.prompt}}},
                        {"parameters", {{"size", "1280*720"}, {"duration", 5}}}},
                   -1);
    log::line("[VIDEO] DashScope 创建任务: " + url);
    log::line("[VIDEO] 请求体: " + text::left(body, 200));
    const ProviderAnswer a =
        call_provider(session, url, job.api_key, &body, limits(settings.video_create),
                      {"X-DashScope-Async: enable"});
    if (!a.transfer.ok) {
        log::line("[VIDEO] 创建任务异常: " + a.transfer.error);
        return std::nullopt;
    }
    log::line("[VIDEO] 任务创建响应: HTTP " + std::to_string(a.transfer.head.status));
    if (a.transfer.head.status != 200) {
        log::line("[VIDEO] 任务创建失败: " + text::left(a.body, 500));
        return std::nullopt;
    }
    if (a.json.is_null()) {
        log::line("[VIDEO] 创建任务异常: 响应不是有效的 JSON");
        return std::nullopt;
    }
    const std::string id = text_at(a.json, "output", "task_id");
    if (id.empty()) {
        log::line("[VIDEO] 未获取到 task_id: " + text::left(json::dump(a.json, -1), 500));
        return std::nullopt;
    }
    log::line("[VIDEO] 任务已创建: task_id=" + id);
    return id;
}

// Creates the task, then sleeps and asks for its status until it succeeds, fails or the budget is
// spent. A failed creation ends it at once; there is no second attempt, whereas a failed status
// request is simply followed by the next one.
bool dashscope_task(AiSession& session, const VideoJob& job, const MediaSettings& settings,
                    ProgressTicket& progress) {
    progress.note(Json{{"stage", "creating"}});
    const auto id = create_task(session, job, settings);
    if (!id) return false;
    const std::string status_url = dashscope_status_url(job.base_url, *id);
    progress.note(Json{{"stage", "polling"}, {"taskId", *id}});

    // The budget is the wall time since the task was created, status requests included, so
    // a provider that answers slowly cannot stretch the wait.
    const auto started = Clock::now();
    const auto deadline = started + settings.poll_budget;
    int polls = 0;
    while (true) {
        const auto wake = Clock::now() + settings.poll_interval;
        // The wait is not begun when it would end after the deadline. With an interval of 10 s, a
        // budget of 25 s and instant answers, the status is asked at 10 s and 20 s, and the loop
        // ends at 20 s because 30 > 25.
        if (wake > deadline) break;
        std::this_thread::sleep_until(wake);
        ++polls;
        // A status request never runs past the budget by more than a second.
        HttpTimeouts each = limits(settings.video_status);
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - wake);
        // With 300 ms left the request still gets one second; with plenty left it gets
        // video_status. std::clamp requires the lower bound not to exceed the upper, so
        // video_status must be at least one second.
        each.total = std::clamp<std::chrono::milliseconds>(left, std::chrono::seconds(1),
                                                           settings.video_status);
        const ProviderAnswer a = call_provider(session, status_url, job.api_key, nullptr, each);
        const long waited = static_cast<long>(
            std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started).count());
        if (!a.transfer.ok) {
            log::line("[VIDEO] 轮询异常: " + a.transfer.error);
            // A transport error, a bad status or unreadable JSON says nothing about the task
            // itself, so polling goes on. The next round waits a full interval first, which keeps
            // these retries from spinning.
            continue;
        }
        if (a.transfer.head.status != 200) {
            log::line("[VIDEO] 轮询失败: HTTP " + std::to_string(a.transfer.head.status));
            continue;
        }
        if (a.json.is_null()) {
            log::line("[VIDEO] 轮询异常: 响应不是有效的 JSON");
            continue;
        }
        const std::string status = text_at(a.json, "output", "task_status");
        log::line("[VIDEO] 任务状态: " + status + " (已等待 " + std::to_string(waited) + "s)");
        progress.note(Json{{"providerStatus", status}, {"polls", polls}});
        // Only SUCCEEDED and FAILED end the loop. Any other status, an empty one included, counts
        // as still running and is left to the budget.
        if (status == "SUCCEEDED") {
            const std::string video = text_at(a.json, "output", "video_url");
            if (video.empty()) {
                log::line("[VIDEO] 任务成功但无 video_url");
                return false;
            }
            log::line("[VIDEO] 视频生成完成，开始下载: " + text::left(video, 80) + "...");
            return download_video(video, job, settings, progress);
        }
        if (status == "FAILED") {
            std::string why = text_at(a.json, "output", "message");
            log::line("[VIDEO] 任务失败: " + (why.empty() ? std::string("未知错误") : why));
            return false;
        }
    }
    const auto budget = std::chrono::duration_cast<std::chrono::seconds>(settings.poll_budget);
    log::line("[VIDEO] 任务超时（等待 " + std::to_string(budget.count()) + "s）");
    // This status is set here and does not come from the provider; it replaces waiting for a final
    // answer once the budget is used up.
    progress.note(Json{{"providerStatus", "TIMEOUT"}});
    return false;
}

}  // namespace

std::string dashscope_creation_url(const std::string& base_url) {
    if (base_url.ends_with("/generation")) return base_url;
    return base_url + (base_url.ends_with("/") ? "generation" : "/generation");
}

std::string dashscope_status_url(const std::string& base_url, const std::string& task_id) {
    return origin_of(base_url) + "/api/v1/tasks/" + task_id;
}

// The session is made once and shared by all calls of the job. Anything thrown as a
// std::exception, from building the JSON to the download, is logged and becomes false.
bool generate_video_with_api(const VideoJob& job, const MediaSettings& settings,
                             ProgressTicket& progress) {
    auto session = create_ai_analyzer();
    if (!session) {
        log::line("[VIDEO] 无法创建 AI 分析会话");
        return false;
    }
    try {
        // Only the lower-case name picks the task interface, as providers spell their hosts.
        if (job.base_url.find("dashscope") != std::string::npos)
            return dashscope_task(*session, job, settings, progress);
        return openai_compat(*session, job, settings, progress);
    } catch (const std::exception& e) {
        log::line(std::string("[VIDEO] generate_video_with_api 异常: ") + e.what());
        return false;
    }
}

}  // namespace tv::ai_services
