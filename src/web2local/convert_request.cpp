/*
 * Turns one request to copy a web page into a reply with an HTTP status and JSON. The address, the
 * login and the save path are checked first, and a bad one is answered with 400 or 401 before a
 * folder is created. Then a progress ticket and a log that feeds it are set up, and the page
 * processor runs with the fetcher, browser and limits taken from the service. An exception during
 * that run becomes a 500 and a failed ticket; otherwise the reply reports the files, the log and
 * the offline check.
 */
#include "web2local/convert_request.hpp"

#include <stdexcept>

#include "common/fs.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "web2local/web_page_processor.hpp"
#include "workspace/courseware.hpp"

namespace tv::web2local {
namespace {

ConvertReply refuse(int status, const std::string& message) {
    return {status, Json{{"success", false}, {"message", message}}};
}

// A missing key and a value that is not a string both give "", so a number sent as url is refused
// like an absent one.
std::string text_field(const Json& body, const char* key) {
    const auto it = body.find(key);
    return it != body.end() && it->is_string() ? text::trim(it->get<std::string>()) : std::string();
}

// The fallback counts for a missing key alone; a key that is present, even with null, goes through
// json::truthy.
bool option(const Json& body, const char* key, bool fallback) {
    return body.contains(key) ? json::truthy(body[key]) : fallback;
}

// Folders of a teacher folder that belong to the system: submissions, uploads, speech.
bool is_reserved(const std::string& first_segment) {
    // Looks at the first path part alone and needs an exact match: data/x is reserved, x/data is
    // not.
    return first_segment == "data" || first_segment == "uploads" || first_segment == "speech";
}

std::string joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const auto& l : lines) {
        if (!all.empty()) all += "\n";
        all += l;
    }
    return all;
}

}  // namespace

ConvertReply api_web2local_convert(Web2LocalService& service,
                                   const std::optional<std::string>& teacher, bool is_admin,
                                   const Json* body_in) {
    const Json body = body_in && body_in->is_object() ? *body_in : Json::object();
    const std::string url = text_field(body, "url");
    if (url.empty() || !(url.starts_with("http://") || url.starts_with("https://")))
        return refuse(400, "请提供网址");
    if (!teacher) return refuse(401, "未登录");

    std::string save_path = text_field(body, "savePath");
    if (save_path.empty()) save_path = text_field(body, "output_path");
    if (save_path.empty()) save_path = "localpage";

    const workspace::Requester who{*teacher, is_admin};
    const auto output = workspace::safe_join_path(service.paths(), who, save_path, std::nullopt);
    const auto teacher_dir = workspace::base_folder(service.paths(), who, std::nullopt);
    if (!output || !teacher_dir) return refuse(400, "无效的保存路径");
    // The page must go into a folder of its own inside the teacher folder, not over the
    // teacher folder itself or the folders where the system keeps submissions and uploads.
    const std::filesystem::path rel = output->lexically_relative(*teacher_dir);
    // For an output at lesson/p below the teacher folder rel is lesson/p; for the teacher folder
    // itself it is ".". Past this test rel has a first part, which the next check reads.
    if (rel.empty() || rel == ".")
        return refuse(400, "无效的保存路径: 不能直接保存到教师根目录，请指定一个子文件夹");
    if (is_reserved(fs::to_utf8(*rel.begin())))
        return refuse(400, "无效的保存路径: data、uploads、speech 是系统保留文件夹");

    ConvertOptions options;
    options.no_clean = option(body, "no_clean", false);
    options.extract_images = option(body, "extract_images", true);
    options.keep_audio = option(body, "keep_audio", false);
    options.extract_inline = option(body, "extract_inline", false);
    options.download_external = option(body, "download_external", false);
    options.force_pw = option(body, "force_pw", false);

    const auto id_it = body.find("requestId");
    const std::string request_id = id_it != body.end() && id_it->is_string()
                                       ? ai_services::usable_request_id(id_it->get<std::string>())
                                       : "";
    // Declared before the log, whose callback holds a reference to it, so the ticket is destroyed
    // after the log.
    ai_services::ProgressTicket ticket(service.progress(), *teacher, request_id);
    ConversionLog log([&ticket](const std::vector<std::string>& lines) {
        const std::string all = joined(lines);
        ticket.update(all, text::length(all));
    });

    // Kept outside the try block because the processor is gone when the answer is built.
    std::vector<std::string> written;
    Json offline;
    try {
        // Inside the try block, so a folder that cannot be created also ends in ticket.fail and a
        // 500.
        std::filesystem::create_directories(*output);
        ConvertContext context;
        context.fetcher = &service.fetcher();
        context.headless = &service.headless();
        context.max_bytes = service.max_bytes();
        context.resource_limits = service.resource_limits();
        WebPageProcessor processor(url, *output, *teacher_dir, options, std::move(context), log);
        processor.run();
        written = processor.written_files();
        offline = processor.offline_json();
    } catch (const std::exception& e) {
        log::line(std::string("❌ 网页转换失败: ") + e.what());
        // The teacher is told the reason, never a folder of the server.
        const std::string message = fs::public_reason(e);
        ticket.fail(message);
        return refuse(500, message);
    }

    Json files = Json::array();
    for (const auto& name : output_files(*output, written)) files.push_back(name);
    std::string page_url = "/我的课件/" + *teacher + "/";
    // For teacher li and rel unit1/p this gives /我的课件/li/unit1/p/index.html. _check_copy builds
    // the same form of address, so the two must change together.
    for (const auto& part : rel) page_url += fs::to_utf8(part) + "/";
    page_url += "index.html";
    Json answer = Json::object();
    answer["success"] = true;
    answer["message"] = "转换完成";
    answer["output_path"] = save_path;
    answer["files"] = files;
    answer["logs"] = log.lines();
    answer["page_url"] = page_url;
    answer["offline"] = offline;
    ticket.done(Json{{"page_url", page_url}, {"output_path", save_path}});
    return {200, answer};
}

}  // namespace tv::web2local
