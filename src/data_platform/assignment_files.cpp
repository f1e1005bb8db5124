/*
 * Stores, lists and deletes the files attached to an assignment, in a folder tree below the
 * teacher's data folder that the returned URLs mirror level by level. Saving cleans the client's
 * name, checks the extension, prepares the target folder and then places a finished temporary file
 * there. Question index "0" stands for the level without a question folder, and saving, listing
 * and removing share that convention. Names are checked as plain names before they become part of
 * a path.
 */
#include "data_platform/assignment_files.hpp"

#include <algorithm>
#include <system_error>

#include "common/file_names.hpp"
#include "common/fs.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "workspace/temp_file.hpp"

namespace tv::data_platform {
namespace {

namespace stdfs = std::filesystem;

// Entries are lower case and without the dot; allowed_assignment_extension lowers its argument
// before comparing, so "PDF" matches "pdf".
constexpr std::string_view kAllowedExtensions[] = {
    // documents
    "pdf", "doc", "docx", "xls", "xlsx", "ppt", "pptx", "txt", "md", "rtf", "csv", "odt", "ods",
    "odp", "wps",
    // pictures
    "png", "jpg", "jpeg", "gif", "bmp", "webp",
    // audio
    "mp3", "wav", "m4a", "aac", "ogg", "oga", "flac", "amr",
    // video
    "mp4", "m4v", "webm", "mov", "avi", "mkv", "ogv"};

constexpr std::size_t kMaxNameChars = 100;

bool is_name_char(char32_t cp) {
    return text::is_letter_or_digit(cp) || cp == U'_' || (cp >= 0x4E00 && cp <= 0x9FFF) ||
           cp == U'.' || cp == U'-';
}

// symlink_status does not follow links, so a link to a folder gives false, as does a missing path.
bool is_real_folder(const stdfs::path& p) {
    std::error_code ec;
    return stdfs::is_directory(stdfs::symlink_status(p, ec));
}

}  // namespace

bool allowed_assignment_extension(std::string_view ext) {
    const std::string lower = text::lower_ascii(ext);
    return std::find(std::begin(kAllowedExtensions), std::end(kAllowedExtensions), lower) !=
           std::end(kAllowedExtensions);
}

// The limit of 100 applies to the stem in code points. The extension passes through as it came, so
// save_assignment_file has to check it against the list afterwards.
std::string clean_assignment_file_name(std::string_view client_name) {
    const text::StemExt parts = text::split_ext(client_name);
    std::u32string stem = text::to_u32(parts.stem);
    for (char32_t& cp : stem)
        if (!is_name_char(cp)) cp = U'_';
    if (stem.size() > kMaxNameChars) stem.resize(kMaxNameChars);
    return text::to_utf8(stem) + parts.ext;
}

// Joins the names unchecked; each caller here tests them with is_plain_name before calling.
stdfs::path AssignmentFiles::assignment_dir(const std::string& teacher,
                                            const std::string& assignment_id) const {
    return paths_.data_folder() / fs::from_utf8("teacher_" + teacher) / "assignments" /
           fs::from_utf8(assignment_id);
}

// Builds and creates the target folder. Student attachments of student "s1" go to student/s1 for
// question "0" and to student/s1/question_2 for question "2"; anything else goes to a folder named
// after file_type, and save_assignment_file adds the question level for it. Student attachments
// without a student id use that second layout too.
std::optional<stdfs::path> AssignmentFiles::get_assignment_file_dir(
    const std::string& teacher, const std::string& assignment_id, const std::string& file_type,
    const std::string& student_id, const std::string& question_index, std::string* error) const {
    const bool student = file_type == kStudentAttachments && !student_id.empty();
    std::vector<std::string> levels = {file_type};
    if (student) {
        levels = {"student", student_id};
        if (question_index != "0") levels.push_back("question_" + question_index);
    }
    for (const std::string& name : {teacher, assignment_id, file_type})
        if (!fs::is_plain_name(name)) {
            if (error) *error = "无效的名称 " + name;
            return std::nullopt;
        }
    // The levels need their own pass because the student id and the question folder become path
    // parts as well.
    for (const std::string& name : levels)
        if (!fs::is_plain_name(name)) {
            if (error) *error = "无效的名称 " + name;
            return std::nullopt;
        }
    stdfs::path dir = assignment_dir(teacher, assignment_id);
    for (const std::string& name : levels) dir /= fs::from_utf8(name);
    std::error_code ec;
    stdfs::create_directories(dir, ec);
    // create_directories accepts an existing link to a folder, so the last level is tested again
    // and refused if it is a link.
    if (ec || !is_real_folder(dir)) {
        if (error) *error = ec ? ec.message() : "不是文件夹";
        return std::nullopt;
    }
    return dir;
}

data::Result<std::string> AssignmentFiles::save_assignment_file(
    const std::string& teacher, const std::string& assignment_id, std::string_view client_name,
    std::string_view data, const std::string& file_type, const std::string& student_id,
    const std::string& question_index) const {
    using R = data::Result<std::string>;
    if (client_name.empty()) return R::failure("没有选择文件");
    const auto fail = [](const std::string& why) { return R::failure("文件保存失败: " + why); };

    const std::string name = clean_assignment_file_name(client_name);
    const text::StemExt parts = text::split_ext(name);
    // The size test rejects an empty extension and a lone dot, so substr(1) always has something
    // to return: ".pdf" is looked up as "pdf". The check uses the cleaned name because that is
    // what reaches the disk.
    if (parts.ext.size() < 2 || !allowed_assignment_extension(parts.ext.substr(1)))
        return fail("不支持的文件类型" + (parts.ext.empty() ? std::string() : " " + parts.ext) +
                    "，只能上传文档、图片、音频或视频");

    // Must be the same condition as in get_assignment_file_dir; otherwise the URL would describe a
    // different folder from the one holding the file.
    const bool student = file_type == kStudentAttachments && !student_id.empty();
    std::string error;
    auto dir = get_assignment_file_dir(teacher, assignment_id, file_type, student_id,
                                       question_index, &error);
    if (!dir) return fail(error);
    std::string url = "/data/teacher_" + teacher + "/assignments/" + assignment_id;
    if (student) {
        url += "/student/" + student_id;
        if (question_index != "0") url += "/question_" + question_index;
    } else {
        url += "/" + file_type;
        if (question_index != "0") {
            // Here the index becomes a folder name by itself, and get_assignment_file_dir has not
            // checked it for this layout.
            if (!fs::is_plain_name(question_index)) return fail("无效的名称 " + question_index);
            url += "/" + question_index;
            *dir /= fs::from_utf8(question_index);
            std::error_code ec;
            stdfs::create_directories(*dir, ec);
            if (ec) return fail(ec.message());
        }
    }

    // The data is written to a temporary file in the target folder and gets its final name only
    // once complete, so a failed write never shows up under that name.
    workspace::TempFile file(*dir);
    if (!file.ok()) return fail(file.error());
    if (!file.write(data)) return fail(file.error());
    const workspace::Placed placed = file.place_unique(name);
    if (!placed.ok) return fail(placed.error);
    // The placed name can differ from the requested one when that is already taken, so the URL
    // must use placed.name.
    return R::success(url + "/" + placed.name);
}

bool AssignmentFiles::cleanup_assignment_files(const std::string& teacher,
                                               const std::string& assignment_id) const {
    // Checked before the path is built, because remove_all deletes everything below whatever
    // folder results.
    if (!fs::is_plain_name(teacher) || !fs::is_plain_name(assignment_id)) {
        log::line("⚠️ 清理作业文件失败: 无效的名称");
        return false;
    }
    const stdfs::path dir = assignment_dir(teacher, assignment_id);
    std::error_code ec;
    // A folder that does not exist is no error for remove_all, so cleaning up an assignment
    // without files returns true.
    stdfs::remove_all(dir, ec);
    if (ec) {
        log::line("⚠️ 清理作业文件失败: " + ec.message());
        return false;
    }
    log::line("🗑️ 删除作业文件目录: " + fs::to_utf8(dir));
    return true;
}

// Lists the files directly in the type folder first, as question "0", and then those of each
// question folder. Bad names and a missing folder give an empty array.
Json AssignmentFiles::list_files(const std::string& teacher, const std::string& assignment_id,
                                 const std::string& file_type) const {
    Json out = Json::array();
    if (!fs::is_plain_name(teacher) || !fs::is_plain_name(assignment_id) ||
        !fs::is_plain_name(file_type))
        return out;
    const stdfs::path root = assignment_dir(teacher, assignment_id) / fs::from_utf8(file_type);
    if (!is_real_folder(root)) return out;
    const std::string base =
        "/data/teacher_" + teacher + "/assignments/" + assignment_id + "/" + file_type + "/";
    const auto add_files = [&](const stdfs::path& dir, const std::string& index) {
        std::vector<std::pair<std::string, std::uintmax_t>> files;
        std::error_code ec;
        for (const auto& entry : stdfs::directory_iterator(dir, ec)) {
            std::error_code fe;
            // is_regular_file follows links, so links need the separate test.
            if (!entry.is_regular_file(fe) || entry.is_symlink(fe)) continue;
            const std::string name = fs::to_utf8(entry.path().filename());
            if (name.starts_with(".")) continue;  // a write still under way
            files.emplace_back(name, entry.file_size(fe));
        }
        std::sort(files.begin(), files.end());
        for (const auto& [name, size] : files) {
            Json f = Json::object();
            f["name"] = name;
            // Question "2" adds "2/" between base and name, while "0" adds nothing, matching the
            // URLs from save_assignment_file.
            f["url"] = base + (index == "0" ? "" : index + "/") + name;
            f["size"] = size;
            f["fileType"] = file_type;
            f["questionIndex"] = index;
            out.push_back(std::move(f));
        }
    };
    add_files(root, "0");
    std::vector<std::string> questions;
    std::error_code ec;
    for (const auto& entry : stdfs::directory_iterator(root, ec)) {
        const std::string name = fs::to_utf8(entry.path().filename());
        if (is_real_folder(entry.path()) && fs::is_plain_name(name)) questions.push_back(name);
    }
    // The order is by text, not by number: "10" comes before "2".
    std::sort(questions.begin(), questions.end());
    for (const auto& q : questions) add_files(root / fs::from_utf8(q), q);
    return out;
}

data::Status AssignmentFiles::remove_file(const std::string& teacher,
                                          const std::string& assignment_id,
                                          const std::string& file_type,
                                          const std::string& question_index,
                                          const std::string& name) const {
    // A bad name gets the same answer as a missing file.
    for (const std::string& level : {teacher, assignment_id, file_type, name})
        if (!fs::is_plain_name(level)) return data::Status::failure("文件不存在");
    if (question_index != "0" && !fs::is_plain_name(question_index))
        return data::Status::failure("文件不存在");
    stdfs::path file = assignment_dir(teacher, assignment_id) / fs::from_utf8(file_type);
    if (question_index != "0") file /= fs::from_utf8(question_index);
    file /= fs::from_utf8(name);
    std::error_code ec;
    // The link itself is examined, not its target, so a link is reported as not existing and stays
    // in place.
    const auto status = stdfs::symlink_status(file, ec);
    if (!stdfs::is_regular_file(status)) return data::Status::failure("文件不存在");
    if (!stdfs::remove(file, ec)) return data::Status::failure("删除失败: " + ec.message());
    return data::Status::success();
}

}  // namespace tv::data_platform
