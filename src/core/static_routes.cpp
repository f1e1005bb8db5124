#include "core/static_routes.hpp"

#include <unistd.h>

#include <array>
#include <exception>
#include <string>
#include <vector>

#include "common/file_names.hpp"
#include "common/fs.hpp"
#include "common/image_type.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "data_manager/login_state.hpp"
#include "data_platform/assignment_files.hpp"
#include "http/open_file.hpp"
#include "workspace/courseware.hpp"
#include "workspace/folder_trust.hpp"

namespace tv::core {
namespace {
namespace stdfs = std::filesystem;
using http::Request;
using http::Response;

constexpr std::string_view kDenied = "访问被拒绝";
constexpr std::string_view kMissing = "文件不存在";

constexpr std::string_view kStaticExtensions[] = {
    "html", "htm", "css",   "js",  "png", "jpg", "jpeg", "gif", "svg", "ico", "txt", "pdf",
    "webp", "bmp", "woff2", "zip", "rar", "7z",  "tar",  "gz",  "bz2", "xz",  "zst"};
constexpr std::string_view kDataExtensions[] = {"json", "png", "jpg",  "jpeg", "gif",
                                                "svg",  "txt", "html", "css",  "js"};
constexpr std::array<std::string_view, 5> kRefusedDataNames = {"accounts.json", "cert.pem",
                                                               "key.pem", ".git", ".gitignore"};

Response denied() {
    return Response::error(403, kDenied);
}
Response missing() {
    return Response::error(404, kMissing);
}
// The plain not-found answer, without the JSON envelope.
Response plain_not_found() {
    return Response::text("404 Not Found", "text/plain; charset=utf-8", 404);
}

std::vector<std::string> split_segments(std::string_view path) {
    return text::split(path, '/');
}

// ---- shipped pages ----

Response serve_static(const http::ServedRoot& web, const std::string& filename) {
    if (filename.find("..") != std::string::npos || filename.starts_with(".") ||
        filename.find("/.") != std::string::npos)
        return denied();
    if (!names::allowed_file(filename, kStaticExtensions)) return denied();
    auto file = web.open(filename);
    if (!file) return missing();
    return Response::send_open_file(std::move(file), fs::from_utf8(filename));
}

// The segments of the opened file's real path below the root's.
std::optional<std::vector<std::string>> real_segments(const http::ServedRoot& root,
                                                      const http::OpenFile& file) {
    const std::string prefix = root.real_prefix();
    const std::string real = file.real_path();
    if (real.size() <= prefix.size() || real.compare(0, prefix.size(), prefix) != 0)
        return std::nullopt;
    return text::split(std::string_view(real).substr(prefix.size()), '/');
}

// ---- data folder ----

bool refused_data_segment(std::string_view part) {
    if (part.starts_with(".")) return true;
    // "\" and ":" only name other places on other systems; none of our files holds them.
    if (part.find_first_of("\\:") != std::string_view::npos) return true;
    const std::string lower = text::lower(part);
    for (auto name : kRefusedDataNames)
        if (lower == name) return true;
    return false;
}

// A teacher's own data files and the backups are the teacher's, not the class's.
bool private_data_allowed(const std::vector<std::string>& parts, const Request& req,
                          data::AccountStore& accounts) {
    const auto is_data_file = [&] {
        if (parts.size() != 2 || !parts[0].starts_with("teacher_")) return false;
        const std::string lower = text::lower(parts[1]);
        return lower == "assignments.json" || lower == "submissions.json";
    };
    const bool backup = parts.size() == 1 && text::lower(parts[0]).starts_with("backup_");
    if (!is_data_file() && !backup) return true;
    auto teacher = data::get_current_teacher(&req.session());
    if (!teacher) return false;
    if (data::is_admin(&req.session(), accounts)) return true;
    if (backup) return parts[0].starts_with("backup_" + *teacher + "_");
    return parts[0] == "teacher_" + *teacher;
}

Response serve_data_file(const http::ServedRoot& data, data::AccountStore& accounts,
                         const Request& req, const std::string& filename) {
    for (const auto& part : split_segments(filename))
        if (refused_data_segment(part)) return denied();
    if (filename.find('.') != std::string::npos && !names::allowed_file(filename, kDataExtensions))
        return denied();

    auto file = data.open(filename);
    if (!file) return plain_not_found();
    // The same checks on the place the path really leads to, so a link cannot lend a
    // refused file an innocent name.
    const auto parts = real_segments(data, *file);
    if (!parts || parts->empty()) return plain_not_found();
    for (const auto& part : *parts)
        if (refused_data_segment(part)) return denied();
    if (parts->back().find('.') != std::string::npos &&
        !names::allowed_file(parts->back(), kDataExtensions))
        return denied();
    if (!private_data_allowed(*parts, req, accounts)) return denied();
    return Response::send_open_file(std::move(file), fs::from_utf8(filename));
}

// ---- courseware ----

bool hidden_courseware(const std::vector<std::string>& parts) {
    for (const auto& part : parts)
        if (part.starts_with(".")) return true;
    // A teacher's private students file holds password hashes.
    return parts.size() == 2 && text::lower(parts[1]) == "student.json";
}

// A folder address leads to the folder's index.html, when that page may be served; the
// redirect keeps the page's relative links working.
std::optional<Response> folder_index_redirect(const http::ServedRoot& courseware,
                                              const Request& req, const std::string& filename) {
    std::string index = filename;
    if (!index.empty() && index.back() != '/') index += '/';
    index += "index.html";
    auto file = courseware.open(index);
    if (!file) return std::nullopt;
    const auto parts = real_segments(courseware, *file);
    if (!parts || hidden_courseware(*parts)) return std::nullopt;
    std::string location = req.target.substr(0, req.target.find('?'));
    if (location.back() != '/') location += '/';
    return Response::redirect(location + "index.html");
}

// A generated picture keeps the ".png" name it was asked for even when the provider
// delivered JPEG or WebP; browsers get the type its bytes really have. "" keeps the type of
// the extension.
std::string real_picture_type(const http::OpenFile& file, const std::string& name) {
    if (!text::lower_ascii(name).ends_with(".png")) return {};
    char head[media::kImageSignatureBytes];
    const ssize_t n = ::pread(file.fd(), head, sizeof head, 0);
    if (n <= 0) return {};
    const std::string type =
        media::image_type_of(std::string_view(head, static_cast<std::size_t>(n)));
    return type == "image/png" ? std::string() : type;
}

// `"tag"` becomes `"tag-t"` (trusted) or `"tag-s"` (sandboxed).
std::string marked_etag(const std::string& etag, bool trusted) {
    if (etag.size() < 2 || etag.back() != '"') return etag;
    return etag.substr(0, etag.size() - 1) + (trusted ? "-t\"" : "-s\"");
}

Response serve_courseware(const http::ServedRoot& courseware, const Paths& paths, Request& req,
                          const std::string& filename) {
    const auto hidden = hidden_courseware;
    if (hidden(split_segments(filename))) return denied();
    auto file = courseware.open(filename);
    if (!file) {
        if (auto redirect = folder_index_redirect(courseware, req, filename))
            return std::move(*redirect);
        return plain_not_found();
    }
    const auto parts = real_segments(courseware, *file);
    if (!parts) return plain_not_found();
    if (hidden(*parts)) return denied();
    http::FileOptions options;
    options.content_type = real_picture_type(*file, parts->back());
    // A page runs in an opaque origin, without the visitor's session, unless an
    // administrator trusted its folder.
    const bool page = !parts->empty() && workspace::is_scripted_page(parts->back());
    bool trusted = false;
    if (page) {
        // The decision is kept with the cached file: the cache drops it when a folder's meta
        // file on the way changes, and works it out again at its once-a-second check.
        auto memo = file->memo();
        if (!memo) {
            memo = workspace::courseware_trusted(paths.data_folder(), courseware.path(), *parts);
            file->set_memo(*memo);
        }
        trusted = *memo;
        // A date alone cannot tell that the folder's mark changed since.
        req.headers.remove("If-Modified-Since");
    }
    // A browser keeps the policy of its cached copy when told "not modified": the policy is
    // part of a page's validator, so a changed mark never revalidates an old copy.
    std::string etag = page ? marked_etag(file->etag(), trusted) : std::string();
    Response r = Response::send_open_file(std::move(file), fs::from_utf8(filename), options);
    if (!etag.empty()) r.headers.set("ETag", std::move(etag));
    // Courseware is open to every visitor anyway; the header lets a sandboxed page (an
    // opaque origin) load its own fonts, data files and models from beside it.
    r.headers.set("Access-Control-Allow-Origin", "*");
    if (page && !trusted)
        r.headers.set("Content-Security-Policy", std::string(workspace::kCoursewareSandbox));
    return r;
}

// ---- uploads ----

Response serve_upload(const http::ServedRoot& uploads, const std::string& filename) {
    auto file = uploads.open(filename);
    if (!file) return plain_not_found();
    return Response::send_open_file(std::move(file), fs::from_utf8(filename));
}

// ---- assignment files and temporary images ----

// Serves `filename` from folder_parts below web/data/teacher_<teacher>; every one-segment
// variable must be a plain name. A missing folder is not created by a read.
std::optional<Response> serve_from_teacher_folder(const Paths& paths, const Request& req,
                                                  std::vector<std::string> folder_parts) {
    for (const char* var :
         {"teacher_username", "assignment_id", "file_type", "question_index", "student_id"}) {
        auto it = req.params.find(var);
        if (it != req.params.end() && !fs::is_plain_name(it->second)) return std::nullopt;
    }
    stdfs::path folder =
        paths.data_folder() / fs::from_utf8("teacher_" + req.params.at("teacher_username"));
    for (const auto& part : folder_parts) folder /= fs::from_utf8(part);
    std::error_code ec;
    if (!stdfs::is_directory(folder, ec)) return std::nullopt;
    const http::ServedRoot root(folder);
    const std::string& filename = req.params.at("filename");
    auto file = root.open(filename);
    if (!file) return std::nullopt;
    return Response::send_open_file(std::move(file), fs::from_utf8(filename));
}

// ---- template attachments ----

struct AttachmentType {
    std::string_view ext;
    std::string_view type;
};
constexpr AttachmentType kAttachmentTypes[] = {
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".bmp", "image/bmp"},
    {".webp", "image/webp"},
    {".svg", "image/svg+xml"},
    {".html", "text/html"},
    {".htm", "text/html"},
    {".xhtml", "application/xhtml+xml"},
    {".pdf", "application/pdf"},
    {".doc", "application/msword"},
    {".docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {".xls", "application/vnd.ms-excel"},
    {".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {".ppt", "application/vnd.ms-powerpoint"},
    {".pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {".txt", "text/plain"},
    {".md", "text/markdown"},
    {".rtf", "application/rtf"},
    {".csv", "text/csv"},
    {".zip", "application/zip"},
    {".rar", "application/x-rar-compressed"},
    {".7z", "application/x-7z-compressed"},
    {".tar", "application/x-tar"},
    {".gz", "application/gzip"},
};

std::string attachment_download_name(data::SharedDataStore& shared, const std::string& path) {
    const Json data = shared.get_shared_data();
    for (const char* key : {"promptTemplates", "interactiveTemplates", "assignmentTemplates"}) {
        if (!data.is_object() || !data.contains(key) || !data[key].is_array()) continue;
        for (const auto& t : data[key]) {
            if (!t.is_object() || !t.contains("attachment") || !t["attachment"].is_object())
                continue;
            const Json& a = t["attachment"];
            if (!a.contains("unique_filename") || a["unique_filename"] != path) continue;
            if (a.contains("filename") && a["filename"].is_string())
                return a["filename"].get<std::string>();
            return path;
        }
    }
    return path;
}

Response serve_template_attachment(const http::ServedRoot& attachments,
                                   data::SharedDataStore& shared, const std::string& filename) {
    try {
        auto file = attachments.open(filename);
        if (!file) return missing();
        const std::string name = fs::to_utf8(fs::from_utf8(filename).filename());
        const auto dot = name.rfind('.');
        const std::string ext = dot == std::string::npos ? "" : text::lower(name.substr(dot));
        std::string type = "application/octet-stream";
        for (const auto& t : kAttachmentTypes)
            if (ext == t.ext) type = std::string(t.type);
        const std::string download = attachment_download_name(shared, filename);

        http::FileOptions options;
        options.content_type = type;
        static constexpr std::string_view kImages[] = {".png", ".jpg",  ".jpeg", ".gif",
                                                       ".bmp", ".webp", ".svg"};
        static constexpr std::string_view kInlineNamed[] = {".html", ".htm", ".xhtml", ".pdf",
                                                            ".txt",  ".md",  ".csv"};
        bool image = false, inline_named = false;
        for (auto e : kImages) image = image || ext == e;
        for (auto e : kInlineNamed) inline_named = inline_named || ext == e;
        if (inline_named) {
            options.download_name = download;
        } else if (!image) {
            options.as_attachment = true;
            options.download_name = download;
        }
        return Response::send_open_file(std::move(file), fs::from_utf8(filename), options);
    } catch (const std::exception& e) {
        log::line(std::string("❌ 提供模板附件失败: ") + e.what());
        return Response::error(404, "文件不存在或无法访问");
    }
}

}  // namespace

void register_static_routes(http::App& app, const Paths& paths, data::DataStore& store) {
    // The folders live as long as the application's routes.
    // Each keeps its recently served files open (one descriptor each, so a few hundred in
    // all, well below the usual limit of 1024 beside the connections).
    const auto kept = [](const stdfs::path& folder, std::size_t files) {
        return std::make_shared<http::ServedRoot>(folder,
                                                  http::PathCacheOptions{.max_entries = files});
    };
    auto web = kept(paths.web_folder(), 128);
    auto data = kept(paths.data_folder(), 64);
    auto uploads = kept(paths.upload_folder(), 64);
    auto attachments = kept(paths.template_attachment_folder(), 32);
    // A folder's meta file may mark it trusted, which changes how every page below it is
    // answered.
    auto courseware = std::make_shared<http::ServedRoot>(
        paths.template_folder(),
        http::PathCacheOptions{.max_entries = 256,
                               .folder_wide_names = {workspace::kMetaFileName}});
    const http::RouteOptions files{.long_call = false, .inline_io = true};
    // Pages, scripts and pictures are the same for everyone: a logged-in browser's asset
    // loads skip opening its session (and so the teacher-data warm-up, which the next API
    // call does). The data folder's private files do look at the session.
    const http::RouteOptions public_files{.long_call = false, .inline_io = true, .session = false};

    app.get(
        "/",
        [web](Request&) {
            auto file = web->open("login.html");
            if (!file) return missing();
            return Response::send_open_file(std::move(file), "login.html");
        },
        public_files);
    app.get(
        "/<path:filename>",
        [web](Request& req) { return serve_static(*web, req.params.at("filename")); },
        public_files);
    app.get(
        "/data/<path:filename>",
        [data, &store](Request& req) {
            return serve_data_file(*data, store.accounts, req, req.params.at("filename"));
        },
        files);
    app.get(
        "/uploads/<path:filename>",
        [uploads](Request& req) { return serve_upload(*uploads, req.params.at("filename")); },
        public_files);
    app.get(
        "/uploads/template_attachments/<path:filename>",
        [attachments, &store](Request& req) {
            return serve_template_attachment(*attachments, store.shared, req.params.at("filename"));
        },
        public_files);
    app.get(
        "/我的课件/<path:filename>",
        [courseware, &paths](Request& req) {
            return serve_courseware(*courseware, paths, req, req.params.at("filename"));
        },
        public_files);

    app.get("/data/teacher_<teacher_username>/temp_question_images/<path:filename>",
            [&paths](Request& req) {
                if (auto r = serve_from_teacher_folder(paths, req, {"temp_question_images"}))
                    return std::move(*r);
                log::line("❌ 提供教师临时图片失败: 文件不存在: " + req.path);
                return missing();
            });

    // Assignment files: the URL maps one-to-one onto the folder tree below the teacher's
    // data folder.
    const auto assignment = [&paths](std::vector<std::string> (*folder)(const Request&)) {
        return [&paths, folder](Request& req) {
            auto r = serve_from_teacher_folder(paths, req, folder(req));
            if (!r) return missing();
            // Only the kinds of file an assignment may hold: nothing that a browser would run
            // as a page or script of this origin.
            const auto ext = names::extension_of(req.params.at("filename"));
            if (!ext || !data_platform::allowed_assignment_extension(*ext)) return denied();
            return std::move(*r);
        };
    };
    app.get(
        "/data/teacher_<teacher_username>/assignments/<assignment_id>/<file_type>/<path:filename>",
        assignment([](const Request& r) -> std::vector<std::string> {
            return {"assignments", r.params.at("assignment_id"), r.params.at("file_type")};
        }));
    app.get(
        "/data/teacher_<teacher_username>/assignments/<assignment_id>/<file_type>/<question_index>/"
        "<path:filename>",
        assignment([](const Request& r) -> std::vector<std::string> {
            return {"assignments", r.params.at("assignment_id"), r.params.at("file_type"),
                    r.params.at("question_index")};
        }));
    app.get(
        "/data/teacher_<teacher_username>/assignments/<assignment_id>/questions/<path:filename>",
        assignment([](const Request& r) -> std::vector<std::string> {
            return {"assignments", r.params.at("assignment_id"), "questions"};
        }));
    app.get(
        "/data/teacher_<teacher_username>/assignments/<assignment_id>/student/<student_id>/"
        "<path:filename>",
        assignment([](const Request& r) -> std::vector<std::string> {
            return {"assignments", r.params.at("assignment_id"), "student",
                    r.params.at("student_id")};
        }));
    app.get(
        "/data/teacher_<teacher_username>/assignments/<assignment_id>/student/<student_id>/"
        "question_<question_index>/<path:filename>",
        assignment([](const Request& r) -> std::vector<std::string> {
            return {"assignments", r.params.at("assignment_id"), "student",
                    r.params.at("student_id"), "question_" + r.params.at("question_index")};
        }));
}

}  // namespace tv::core
