// Upload of files and whole browser folders; never overwrites, never writes outside the
// target folder.
#include <system_error>

#include "common/fs.hpp"
#include "common/text.hpp"
#include "data_manager/text_rules.hpp"
#include "workspace/file_manager.hpp"
#include "workspace/temp_file.hpp"

namespace tv::workspace {

namespace stdfs = std::filesystem;

namespace {

// The client's name (a folder upload sends the relative path) as safe segments.
std::vector<std::string> name_segments(std::string_view raw) {
    std::vector<std::string> out;
    for (const auto& part : text::split(text::replace_all(raw, "\\", "/"), '/')) {
        if (part.empty() || part == "." || part == "..") continue;
        std::string safe = data::secure_filename(part);
        out.push_back(safe.empty() ? "_" : std::move(safe));
    }
    return out;
}

// Stores one part below target; "" or the failure text for the answer's error list. `saved`
// gets the name it was stored under, relative to target.
std::string store_part(const stdfs::path& target, const UploadPart& part, std::string& saved) {
    const std::string& raw = part.filename;
    if (raw.empty()) return "空文件名";
    const auto segments = name_segments(raw);
    if (segments.empty()) return "无效的文件名: " + raw;
    stdfs::path wanted = target;
    for (std::size_t i = 0; i + 1 < segments.size(); ++i) wanted /= fs::from_utf8(segments[i]);
    // A link already in the tree must not carry the file elsewhere.
    const stdfs::path folder = fs::resolve(wanted);
    if (!fs::is_inside(target, folder)) return "无效的文件名: " + raw;
    std::error_code ec;
    stdfs::create_directories(folder, ec);
    if (ec) return raw + ": " + ec.message();
    TempFile file(folder);
    if (!file.ok() || !file.write(part.data)) return raw + ": " + file.error();
    const Placed placed = file.place_unique(segments.back());
    if (!placed.ok) return raw + ": " + placed.error;
    for (std::size_t i = 0; i + 1 < segments.size(); ++i) saved += segments[i] + "/";
    saved += placed.name;
    return {};
}

}  // namespace

Answer FileManager::upload(const Requester& who, std::string_view path,
                           const TargetTeacher& teacher,
                           const std::vector<UploadPart>& files) const {
    if (auto refused = owner_checks(who, teacher)) return *refused;
    const auto target = join(who, path, teacher);
    if (!target) return Answer::refuse(400, "无效的路径");
    if (is_root_mode(teacher) && !is_in_templates(paths_, *target))
        return Answer::refuse(403, "无权上传到此目录");
    std::error_code ec;
    stdfs::create_directories(*target, ec);
    if (ec) return Answer::refuse(500, ec.message());
    if (files.empty()) return Answer::refuse(400, "没有文件");

    int stored = 0, failed = 0;
    Json errors = Json::array();
    // The page tells the teacher when a name had to change ("课件 (终稿).html").
    Json saved_names = Json::array();
    for (const auto& part : files) {
        std::string saved;
        const std::string error = store_part(*target, part, saved);
        if (error.empty()) {
            ++stored;
            saved_names.push_back(Json{{"original", part.filename}, {"saved", saved}});
        } else {
            ++failed;
            errors.push_back(error);
        }
    }
    Json body = Json::object();
    body["success"] = stored > 0;
    body["message"] =
        "上传完成，成功 " + std::to_string(stored) + " 个，失败 " + std::to_string(failed) + " 个";
    body["successCount"] = stored;
    body["failCount"] = failed;
    body["errors"] = std::move(errors);
    body["savedNames"] = std::move(saved_names);
    return Answer::ok(std::move(body));
}

}  // namespace tv::workspace
