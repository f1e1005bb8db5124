/*
 * Runs the two page generation endpoints from request body to saved file. Both read the body,
 * choose a key and a model, build the prompt with its references, call the text model, save the
 * HTML and answer with its URL. A ProgressTicket follows each run and marks it failed on any exit
 * that did not close it. The public functions at the end wrap the two internal ones and turn
 * exceptions into replies.
 */
#include "ai_services/page_generation.hpp"

#include <filesystem>

#include "ai_services/page_names.hpp"
#include "ai_services/prompt_template.hpp"
#include "ai_services/reference_text.hpp"
#include "common/fs.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "workspace/request_args.hpp"
#include "workspace/temp_file.hpp"

namespace tv::ai_services {
namespace {

namespace stdfs = std::filesystem;

constexpr auto answer = &message_reply;

// The text model's address, or the refusal when it is not configured.
struct TextModel {
    // Filled only when refused and error are both empty, so callers test those two first.
    std::string base_url;
    std::optional<Reply> refused;
    std::string error;  // a section of a form nothing can be read from
};

// Sorts the configuration into three outcomes: a missing or empty value gives a ready refusal, a
// value of the wrong type gives an error text, and otherwise the address is returned. The
// emptiness test runs before the type test, so a null section counts as not configured rather than
// malformed. The error text is left to the caller because each endpoint words its failures
// differently.
TextModel text_model_of(AiConfigStore& config) {
    const Json record = config.get_ai_config();
    const Json section = record.value("text_model", Json());
    if (!json::truthy(section)) return {{}, answer(500, false, "文本模型未配置"), {}};
    if (!section.is_object()) return {{}, std::nullopt, "text_model 配置不是对象"};
    const Json url = section.value("base_url", Json());
    if (!json::truthy(url)) return {{}, answer(500, false, "文本模型 base_url 未配置"), {}};
    if (!url.is_string()) return {{}, std::nullopt, "text_model.base_url 不是文本"};
    return {url.get<std::string>(), std::nullopt, {}};
}

// Formats a list for the log: a and b become ['a', 'b'], and an empty list becomes [].
std::string quoted_list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        out += "'" + items[i] + "'";
    }
    return out + "]";
}

// Writes the page under a temporary name and renames it into place, so a failed write never
// leaves half a page under the final name. unique: take the first free numbered form of name
// instead of replacing a file of that name. The name taken, or nullopt with *error.
std::optional<std::string> save_page(const stdfs::path& dir, const std::string& name,
                                     const std::string& html, bool unique, std::string* error) {
    workspace::TempFile tmp(dir);
    if (!tmp.ok() || !tmp.write(html)) {
        *error = "写入文件失败: " + tmp.error();
        return std::nullopt;
    }
    if (!unique) {
        if (!tmp.replace(dir / fs::from_utf8(name))) {
            *error = "写入文件失败: " + tmp.error();
            return std::nullopt;
        }
        return name;
    }
    // The file may end up under another name than the wished one, so callers must go on with the
    // returned name.
    workspace::Placed placed = tmp.place_unique(name);
    if (!placed.ok) {
        *error = "写入文件失败: " + placed.error;
        return std::nullopt;
    }
    return placed.name;
}

// A folder that already exists is no error, which is why ec decides and not the return value of
// create_directories. *error is written only on failure.
bool make_folder(const stdfs::path& dir, std::string* error) {
    std::error_code ec;
    stdfs::create_directories(dir, ec);
    if (ec) *error = "无法创建文件夹: " + ec.message();
    return !ec;
}

// ---- POST /api/ai/generate-page ------------------------------------------------------------

struct PageRequest {
    std::string prompt, target, file_name, request_id;
    std::vector<std::string> references;
    // Stays true when the body does not mention embedSystemPrompt.
    bool embed = true;
};

// The progress id the client chose; anything but a short text just means "no progress".
std::string request_id_of(const workspace::BodyReader& b) {
    // An id that is too long also comes back empty, and a ProgressTicket with an empty id never
    // touches the registry.
    const auto id = b.raw("requestId");
    return id && id->is_string() ? usable_request_id(id->get<std::string>()) : std::string();
}

constexpr auto malformed = &malformed_body_text;

// Logs the reason and answers 500 with a fixed prefix before it; folder_failure is the counterpart
// that sends the reason bare.
Reply page_failure(const std::string& why) {
    log::line("🔥 生成网页异常: " + why);
    return answer(500, false, "服务器内部错误: " + why);
}

// Handles the named-file endpoint. The cheap checks of fields, key and login come first, then the
// model choice and target folder, and the model call starts only once the prompt and the address
// are ready. The page always goes into the folder of the session's teacher, because no teacher is
// read from the body.
Reply generate_page(AiService& ai, const Caller& caller, const Json* body) {
    log::line("\n=== 进入 /ai/generate-page ===");
    workspace::BodyReader b(body);
    PageRequest r;
    r.prompt = b.text("prompt");
    r.target = text::trim(b.text("targetFolder"));
    r.file_name = text::trim(b.text("fileName"));
    r.references = b.text_list("referenceFiles");
    r.request_id = request_id_of(b);
    if (auto embed = b.raw("embedSystemPrompt")) r.embed = json::truthy(*embed);
    // One test after all the reads covers every field, so it must stay ahead of the first use of
    // r.
    if (!b.ok()) return page_failure(malformed(body));
    log::line("📥 收到请求: prompt='" + text::left(r.prompt, 50) + "...', target_folder='" +
              r.target + "', file_name='" + r.file_name + "'");
    log::line("📎 参考文件: " + quoted_list(r.references));

    const auto refuse = [](int status, const std::string& log_text, const std::string& message) {
        log::line("[ERR] " + log_text);
        return answer(status, false, message);
    };
    // Empty fields are answered with status 200 and success false, so a client has to look at
    // success and not only at the status.
    if (r.prompt.empty()) return refuse(200, "提示词为空", "提示词不能为空");
    if (r.target.empty()) return refuse(200, "保存文件夹为空", "保存文件夹不能为空");
    if (r.file_name.empty()) return refuse(200, "文件名为空", "文件名不能为空");

    // The key is checked before the login, so without a usable key even a caller who is not logged
    // in gets 403 rather than 401.
    const KeyChoice key = ai.config().select_ai_key();
    if (!key.ok) return refuse(403, key.message, key.message);
    if (!caller.teacher) return refuse(401, "未登录", "未登录");
    const std::string& teacher = *caller.teacher;
    // From here on, a return without done() or fail() leaves it to the ticket's destructor to mark
    // the entry failed. The refusals above happen earlier and leave no entry.
    ProgressTicket progress(ai.progress(), teacher, r.request_id);

    // One choice supplies both the model to call and the suffix of the file name, so the two stay
    // matched.
    const ModelChoice model = ai.config().get_next_model_and_suffix();
    log::line("[ROTATE] 使用模型: " + model.model + ", 后缀: " + model.suffix);
    const std::string name = page_file_name(r.file_name, model.suffix);
    log::line("[FILE] 最终文件名: " + name);

    // The path is resolved before any folder is created, so a target that leads outside the
    // teacher's folder leaves nothing on disk.
    const auto folder = safe_join_teacher_path(ai.paths(), teacher, r.target);
    if (!folder) {
        progress.fail("无效的文件夹路径");
        return refuse(400, "无效的文件夹路径: target_folder=" + r.target, "无效的文件夹路径");
    }
    std::string error;
    if (!make_folder(*folder, &error)) return page_failure(error);

    const std::string refs = references_from_list(ai.paths(), teacher, r.references, true);
    std::string prompt;
    if (r.embed) {
        prompt =
            fill_prompt_template(get_internal_prompt_template(), r.prompt, refs, teacher, r.target);
        log::line("[PROMPT] 使用系统提示词模板（包含数据提交和查询接口）");
    } else {
        prompt = r.prompt;
        // kNoReferences is a placeholder text, not content. The comparison keeps it and its
        // heading out of a prompt that is sent without the template.
        if (refs != kNoReferences) prompt += "\n\n参考文件内容：\n" + refs;
        log::line("[PROMPT] 不嵌入系统提示词，仅使用用户输入的提示词");
    }

    const TextModel text_model = text_model_of(ai.config());
    if (text_model.refused) {
        // Taken out once, so that the progress entry, the log and the reply carry the same
        // message.
        const std::string message = text_model.refused->body["message"];
        progress.fail(message);
        return refuse(text_model.refused->status, message, message);
    }
    if (!text_model.error.empty()) return page_failure(text_model.error);

    // The callback passes the growing text to the ticket while the model writes. It holds a
    // reference to progress, which lives until this function returns.
    const auto html = call_ai_model_for_html(
        prompt, model.model, text_model.base_url, key.key, ai.chat_settings(),
        [&progress](std::string_view content, std::size_t chars) {
            progress.update(content, chars);
        });
    // No answer and an empty page count as the same failure. The ticket is not closed here; its
    // destructor records the same message.
    if (!html || html->empty()) return refuse(500, "AI生成失败", "AI生成失败");

    // With unique false, a second request that arrives at the same name replaces the earlier page.
    if (!save_page(*folder, name, *html, false, &error)) return page_failure(error);
    log::line("[OK] 网页已保存至: " + fs::to_utf8(*folder / fs::from_utf8(name)));
    Reply done = answer(200, true, "网页生成成功");
    // With target "unit1" and name "quiz_flash.html" the URL ends in "/unit1/quiz_flash.html".
    done.body["fileUrl"] = "/我的课件/" + teacher + "/" + r.target + "/" + name;
    // Called only after the file is in place, so a client that sees "done" can open the URL.
    progress.done(Json{{"fileUrl", done.body["fileUrl"]}, {"filename", name}});
    return done;
}

// ---- POST /api/ai/generate-page-from-folder ------------------------------------------------

struct FolderRequest {
    // teacher is the owner of the folders that are read and written, who may differ from the
    // caller.
    std::string folder, prompt, target, teacher, request_id;
    std::vector<std::string> selected;
};

Reply folder_failure(const std::string& why) {
    log::line("🔥 生成网页异常: " + why);
    return answer(500, false, why);
}

// Handles the folder endpoint. Unlike generate_page it tests the key before it reads the body,
// lets an administrator name another teacher, and makes up the file name itself. It resolves and
// creates the target folder only after the model has answered, so a failed generation leaves no
// new folder behind.
Reply generate_from_folder(AiService& ai, const Caller& caller, const Json* body) {
    log::line("\n=== 进入 /ai/generate-page-from-folder ===");
    const KeyChoice key = ai.config().select_ai_key();
    if (!key.ok) return answer(403, false, key.message);

    workspace::BodyReader b(body);
    FolderRequest r;
    r.folder = b.text("folderPath");
    r.selected = b.text_list("selectedFiles");
    r.prompt = text::trim(b.text("prompt"));
    r.target = text::trim(b.text("targetFolder"));
    r.request_id = request_id_of(b);
    // A `teacher` key that is there counts, even when it is empty or null.
    if (b.raw("teacher"))
        r.teacher = b.text("teacher");
    else
        r.teacher = caller.teacher.value_or("");
    if (!b.ok()) return folder_failure(malformed(body));
    log::line("[INFO] 请求参数: teacher='" + r.teacher + "', folderPath='" + r.folder +
              "', selectedFiles=" + quoted_list(r.selected) + ", targetFolder='" + r.target + "'");

    if (r.teacher.empty()) return answer(400, false, "未指定教师");
    if (r.prompt.empty()) return answer(200, false, "提示词不能为空");
    if (r.target.empty()) return answer(200, false, "目标文件夹不能为空");
    // r.teacher is not empty here, so a caller without a teacher can never match it and passes
    // only as an administrator.
    if (r.teacher != caller.teacher.value_or("") && !caller.is_admin)
        return answer(403, false, "无权操作其他教师目录");
    // The entry is filed under the caller, not r.teacher, so an administrator working in another
    // teacher's folder has the progress under their own name.
    ProgressTicket progress(ai.progress(), caller.teacher.value_or(""), r.request_id);

    const ModelChoice model = ai.config().get_next_model_and_suffix();
    log::line("[ROTATE] 使用模型: " + model.model + ", 后缀: " + model.suffix);

    std::string refs = kNoReferences;
    // Selected files win over the folder; folderPath is looked at only when the selection is
    // empty. With neither, refs keeps the placeholder.
    if (!r.selected.empty()) {
        refs = references_from_list(ai.paths(), r.teacher, r.selected, false);
    } else if (!r.folder.empty()) {
        auto from_folder = references_from_folder(ai.paths(), r.teacher, r.folder);
        if (!from_folder) {
            progress.fail("参考文件夹不存在");
            return answer(200, false, "参考文件夹不存在");
        }
        refs = std::move(*from_folder);
    }

    const std::string prompt =
        fill_prompt_template(get_internal_prompt_template(), r.prompt, refs, r.teacher, r.target);
    const std::string rule(60, '-');
    log::line("\n" + rule);
    // The dots appear only when something was cut: 50 characters are logged whole, 51 lose the
    // last one.
    log::line("[用户输入] " + text::left(r.prompt, 50) +
              (text::length(r.prompt) > 50 ? "..." : ""));
    log::line(rule);

    const TextModel text_model = text_model_of(ai.config());
    if (text_model.refused) {
        progress.fail(text_model.refused->body["message"]);
        // The refusal already is a complete reply with status and message, so it goes out
        // unchanged.
        return *text_model.refused;
    }
    if (!text_model.error.empty()) return folder_failure(text_model.error);
    const auto html = call_ai_model_for_html(
        prompt, model.model, text_model.base_url, key.key, ai.chat_settings(),
        [&progress](std::string_view content, std::size_t chars) {
            progress.update(content, chars);
        });
    if (!html || html->empty()) return answer(500, false, "AI生成失败");

    const auto folder = safe_join_teacher_path(ai.paths(), r.teacher, r.target);
    if (!folder) {
        progress.fail("目标文件夹路径无效");
        return answer(200, false, "目标文件夹路径无效");
    }
    std::string error;
    if (!make_folder(*folder, &error)) return folder_failure(error);
    const std::string wished =
        stamped_page_name(page_base_from_prompt(r.prompt), model.suffix, ai.now());
    // With unique true, two requests that arrive at the same stamped name both keep their page;
    // the later one gets a numbered name.
    const auto name = save_page(*folder, wished, *html, true, &error);
    if (!name) return folder_failure(error);
    log::line("[OK] 网页已保存至: " + fs::to_utf8(*folder / fs::from_utf8(*name)));

    Reply done = answer(200, true, "网页生成成功，已保存到 " + r.target + "/" + *name);
    done.body["filename"] = *name;
    done.body["fileUrl"] = "/我的课件/" + r.teacher + "/" + r.target + "/" + *name;
    progress.done(Json{{"fileUrl", done.body["fileUrl"]}, {"filename", *name}});
    // Keys in the order the client has always read them.
    Json ordered = Json::object();
    // Copies just these four keys, so a field added to done.body reaches the client only when it
    // is listed here too.
    for (const char* k : {"success", "filename", "fileUrl", "message"}) ordered[k] = done.body[k];
    return {200, std::move(ordered)};
}

}  // namespace

Reply message_reply(int status, bool success, std::string message) {
    Json body = Json::object();
    body["success"] = success;
    body["message"] = std::move(message);
    return {status, std::move(body)};
}

// Meant for a reader that has already failed: if the body is an object, the fault must lie in one
// of its fields; otherwise, null included, the body itself is wrong.
std::string malformed_body_text(const Json* body) {
    return body && body->is_object() ? "请求字段类型错误" : "请求数据不是有效的 JSON 对象";
}

// An exception unwinds generate_page before the handler runs, so the ticket has already marked its
// entry failed when the reply is made.
Reply ai_generate_page(AiService& ai, const Caller& caller, const Json* body) {
    try {
        return generate_page(ai, caller, body);
    } catch (const std::exception& e) {
        return page_failure(e.what());
    }
}

// Same guard as above, but the exception text goes to the client without a prefix.
Reply generate_page_from_folder(AiService& ai, const Caller& caller, const Json* body) {
    try {
        return generate_from_folder(ai, caller, body);
    } catch (const std::exception& e) {
        return folder_failure(e.what());
    }
}

}  // namespace tv::ai_services
