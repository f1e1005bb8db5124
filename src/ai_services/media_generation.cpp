/*
 * Runs image and video requests through the same stages: key check, body fields, caller, target
 * folder, provider settings, generation, reply. Refusals that are expected come back as replies,
 * while broken bodies, wrongly typed settings and folder errors are thrown and turned into a 500
 * reply by the two public functions. Once a request has its progress ticket, the outcome is
 * reported twice, to the ticket and in the reply, and the two have to agree.
 */
#include "ai_services/media_generation.hpp"

#include <filesystem>
#include <stdexcept>

#include "ai_services/image_generation.hpp"
#include "ai_services/page_names.hpp"
#include "ai_services/video_generation.hpp"
#include "common/fs.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "workspace/request_args.hpp"

namespace tv::ai_services {
namespace {

namespace stdfs = std::filesystem;

constexpr auto answer = &message_reply;

// These texts and the section name are all that differs between image and video when the provider
// is looked up, so media_model_of serves both.
struct SectionTexts {
    const char* section;
    const char* missing;
    const char* no_model;
    const char* no_url;
    const char* no_key;
};

constexpr SectionTexts kImage = {"image_model", "图像模型未配置", "未指定图像模型",
                                 "图像模型 base_url 未配置", "图像模型 api_key 未配置"};
constexpr SectionTexts kVideo = {"video_model", "视频模型未配置", "未指定视频模型",
                                 "视频模型 base_url 未配置",
                                 "视频模型 api_key 未配置，请在 ai_services 的 video_model 中设置"};

// The provider of one section and the model to ask, or the refusal.
struct MediaModel {
    // Check refused before using these: a refusal can leave them empty or partly filled.
    std::string model, base_url, api_key;
    std::optional<Reply> refused;
};

// Absent and null both give an empty text, which lets the caller fall back or refuse. Another type
// throws with the setting's name, so a base_url of 5 in image_model is reported as
// image_model.base_url instead of passing for unset.
std::string text_of(const Json& section, const char* key, const char* section_name) {
    const auto it = section.find(key);
    if (it == section.end() || it->is_null()) return {};
    if (!it->is_string())
        throw std::runtime_error(std::string(section_name) + "." + key + " 不是文本");
    return it->get<std::string>();
}

MediaModel media_model_of(AiConfigStore& config, const SectionTexts& t,
                          const std::string& requested) {
    const Json record = config.get_ai_config();
    const Json section = record.value(t.section, Json());
    MediaModel m;
    // An absent section was read as null above, so it ends here as not configured. A section that
    // holds something other than an object is thrown below.
    if (!json::truthy(section)) {
        m.refused = answer(500, false, t.missing);
        return m;
    }
    if (!section.is_object()) throw std::runtime_error(std::string(t.section) + " 配置不是对象");
    m.model = requested;
    // The requested model wins, then the section's model, then the first available one: with no
    // request, an empty model and the list a, b, the choice is a.
    if (m.model.empty()) m.model = text_of(section, "model", t.section);
    if (m.model.empty()) {
        const auto list = section.find("available_models");
        if (list != section.end() && list->is_array() && !list->empty() && (*list)[0].is_string())
            m.model = (*list)[0].get<std::string>();
    }
    if (m.model.empty()) {
        m.refused = answer(500, false, t.no_model);
        return m;
    }
    m.base_url = text_of(section, "base_url", t.section);
    if (m.base_url.empty()) {
        m.refused = answer(500, false, t.no_url);
        return m;
    }
    m.api_key = text_of(section, "api_key", t.section);
    // No early return is needed, as the record goes back either way and the caller looks at
    // refused first.
    if (m.api_key.empty()) m.refused = answer(500, false, t.no_key);
    return m;
}

// A missing or non-text id gives an empty string here.
std::string request_id_of(workspace::BodyReader& b) {
    const auto id = b.raw("requestId");
    return id && id->is_string() ? usable_request_id(id->get<std::string>()) : std::string();
}

constexpr auto malformed = &malformed_body_text;

bool make_folder(const stdfs::path& dir) {
    // A folder that already exists is no error. A real failure leaves as an exception, so nothing
    // is generated for a place that cannot take it.
    std::error_code ec;
    stdfs::create_directories(dir, ec);
    if (ec) throw std::runtime_error("无法创建文件夹: " + ec.message());
    return true;
}

Reply generate_image(AiService& ai, const Caller& caller, const Json* body) {
    // This only decides whether the request may go on; the key sent to the provider is the
    // section's api_key, read later.
    const KeyChoice key = ai.config().select_ai_key();
    if (!key.ok) return answer(403, false, key.message);

    workspace::BodyReader b(body);
    const std::string prompt = b.text("prompt");
    const std::string target = text::trim(b.text("targetFolder"));
    const std::string wished = text::trim(b.text("fileName"));
    const std::string requested_model = b.text("model");
    const std::string request_id = request_id_of(b);
    // One check covers all the reads above, so no field may be acted on before it.
    if (!b.ok()) throw std::runtime_error(malformed(body));
    // Empty fields are refused with status 200, so a client has to read the success flag and not
    // the status alone.
    if (prompt.empty()) return answer(200, false, "提示词不能为空");
    if (target.empty()) return answer(200, false, "保存文件夹不能为空");
    if (wished.empty()) return answer(200, false, "文件名不能为空");
    const std::string name = media_file_name(wished, "image", ".png");
    // Must come before the teacher is dereferenced on the next line.
    if (!caller.teacher) return answer(401, false, "未登录");
    const std::string& teacher = *caller.teacher;

    const auto folder = safe_join_teacher_path(ai.paths(), teacher, target);
    if (!folder) return answer(400, false, "无效的文件夹路径");
    // The ticket opens only after the request has passed its checks, so the refusals above leave
    // it out; the returns below first call fail or done.
    ProgressTicket progress(ai.progress(), teacher, request_id);
    make_folder(*folder);

    const MediaModel m = media_model_of(ai.config(), kImage, requested_model);
    if (m.refused) {
        progress.fail(m.refused->body["message"]);
        return *m.refused;
    }
    progress.note(Json{{"stage", "generating"}, {"model", m.model}});
    const MediaSettings settings = ai.media_settings();
    if (!generate_image_with_qwen(prompt, m.model, m.base_url, m.api_key,
                                  *folder / fs::from_utf8(name), settings)) {
        progress.fail("图片生成失败");
        return answer(500, false, "图片生成失败");
    }
    Json done = Json::object();
    done["success"] = true;
    // Built from the trimmed request values, not from the disk path: teacher t1, folder a/b and
    // file x.png give /我的课件/t1/a/b/x.png.
    done["imageUrl"] = "/我的课件/" + teacher + "/" + target + "/" + name;
    done["message"] = "图片生成成功";
    // Has to run before done is moved into the reply, since it reads the address from it.
    progress.done(Json{{"fileUrl", done["imageUrl"]}, {"filename", name}});
    return {200, std::move(done)};
}

Reply generate_video(AiService& ai, const Caller& caller, const Json* body) {
    const KeyChoice key = ai.config().select_ai_key();
    if (!key.ok) return answer(403, false, key.message);

    workspace::BodyReader b(body);
    const std::string prompt = b.text("prompt");
    const std::string activity = text::trim(b.text("activityName"));
    const std::string wished = text::trim(b.text("fileName"));
    const std::string named_teacher = b.text("teacher");
    const std::string requested_model = b.text("model");
    const std::string request_id = request_id_of(b);
    if (!b.ok()) throw std::runtime_error(malformed(body));
    if (prompt.empty()) return answer(200, false, "提示词不能为空");
    if (activity.empty()) return answer(200, false, "保存文件夹不能为空");
    if (!caller.teacher) return answer(401, false, "未登录");
    // An empty teacher field means the caller's own folder. Naming someone else is left to
    // administrators, and the test must precede the folder being resolved and created.
    const std::string teacher = named_teacher.empty() ? *caller.teacher : named_teacher;
    if (teacher != *caller.teacher && !caller.is_admin)
        return answer(403, false, "无权操作其他教师目录");
    // Unlike an image, a video may come without a file name; it then takes the activity's name, so
    // 春天 is stored as 春天.mp4 if safe_filename leaves it as it is.
    const std::string name = media_file_name(wished.empty() ? activity : wished, "video", ".mp4");

    const auto folder = safe_join_teacher_path(ai.paths(), teacher, activity);
    if (!folder) return answer(400, false, "无效的文件夹路径");
    // Progress is filed under the caller, not the named teacher, so an administrator working in
    // another's folder has it under their own name.
    ProgressTicket progress(ai.progress(), *caller.teacher, request_id);
    make_folder(*folder);

    const MediaModel m = media_model_of(ai.config(), kVideo, requested_model);
    if (m.refused) {
        progress.fail(m.refused->body["message"]);
        return *m.refused;
    }
    log::line("[VIDEO] 开始生成视频: prompt='" + text::left(prompt, 50) + "...', model=" + m.model);
    log::line("[VIDEO] base_url=" + m.base_url);
    const VideoJob job{prompt, m.model, m.base_url, m.api_key, *folder / fs::from_utf8(name)};
    // The ticket goes along, so the video call can report its own stages; only the final outcome
    // is set here.
    if (!generate_video_with_api(job, ai.media_settings(), progress)) {
        progress.fail("视频生成失败，请检查 API 配置或稍后重试");
        return answer(500, false, "视频生成失败，请检查 API 配置或稍后重试");
    }
    std::error_code ec;
    // The size is only for the log. With the error code form a failed lookup shows 0 bytes instead
    // of throwing, which would turn a stored video into a 500.
    const auto bytes = stdfs::file_size(job.dest, ec);
    log::line("[VIDEO] 视频已保存: " + fs::to_utf8(job.dest) + " (" +
              std::to_string(ec ? 0 : bytes) + " 字节)");
    Json done = Json::object();
    done["success"] = true;
    done["folder"] = activity;
    done["fileUrl"] = "/我的课件/" + teacher + "/" + activity + "/" + name;
    done["message"] = "视频生成成功";
    progress.done(Json{{"fileUrl", done["fileUrl"]}, {"filename", name}});
    return {200, std::move(done)};
}

}  // namespace

std::string media_file_name(const std::string& wished, const char* fallback, const char* ext) {
    std::string name = safe_filename(wished, fallback);
    // Only the name is lowered, so ext must be given in lower case: ".PNG" would never match and
    // would be appended every time.
    if (!text::lower_ascii(name).ends_with(ext)) name += ext;
    return name;
}

Reply ai_generate_image(AiService& ai, const Caller& caller, const Json* body) {
    try {
        return generate_image(ai, caller, body);
    } catch (const std::exception& e) {
        // The exception's text goes into the log and also becomes the reply's message, so what is
        // thrown above is read by the client.
        log::line(std::string("[ERR] 图片生成异常: ") + e.what());
        return answer(500, false, e.what());
    }
}

Reply ai_generate_video(AiService& ai, const Caller& caller, const Json* body) {
    try {
        return generate_video(ai, caller, body);
    } catch (const std::exception& e) {
        log::line(std::string("[VIDEO] 异常: ") + e.what());
        return answer(500, false, e.what());
    }
}

}  // namespace tv::ai_services
