/*
 * Answers what a student may browse, taking the student from the session's object and never from
 * the request. Both calls refuse a student that is not an object. The listing then filters the
 * teacher's opened folders; the content call splits a teacher/folder/sub-path string, matches its
 * teacher against the student's, asks whether the folder is open, and passes the directory to the
 * workspace listing.
 */
#include "data_platform/student_folders.hpp"

#include <exception>
#include <filesystem>

#include "common/fs.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "workspace/listing.hpp"
#include "workspace/opened_listing.hpp"

namespace tv::data_platform {
namespace {

namespace stdfs = std::filesystem;

// The student's teacher, "" when the session's student has none.
std::string teacher_of(const Json& student) {
    return json::string_or(student, "teacher");
}

// An answer store stays closed even when the stored access setting says it is open. The listing
// applies the same test, so a folder left out there cannot be opened by typing its path.
bool open_to_students(const data::TaskMetaStore& meta, const std::string& teacher,
                      const std::string& folder) {
    return !workspace::is_answer_store(folder) && meta.check_student_folder_access(teacher, folder);
}

}  // namespace

StudentFolders::StudentFolders(Paths paths, const data::TaskMetaStore& meta)
    : paths_(std::move(paths)), meta_(meta) {}

Reply StudentFolders::accessible_folders(const Json& student) const {
    if (!student.is_object()) return failure(401, "未登录");
    const std::string teacher = teacher_of(student);
    if (teacher.empty()) return failure(400, "学生所属教师信息缺失");
    try {
        Json folders = Json::array();
        for (auto& record : meta_.get_student_accessible_folders(teacher))
            if (!workspace::is_answer_store(json::string_or(record, "folderName")))
                folders.push_back(std::move(record));
        Json body = Json::object();
        body["success"] = true;
        body["folders"] = std::move(folders);
        return {200, std::move(body)};
    } catch (const std::exception& e) {
        log::line(std::string("❌ 读取学生文件夹失败: ") + e.what());
        return failure(500, "服务器错误: " + fs::public_reason(e));
    }
}

Reply StudentFolders::folder_content(const Json& student,
                                     const std::optional<std::string>& path) const {
    if (!student.is_object()) return failure(401, "未登录");
    if (!path || path->empty()) return failure(400, "缺少路径参数");
    const auto parts = text::split(*path, '/');
    if (parts.size() < 2) return failure(400, "路径格式错误");
    const std::string& teacher = parts[0];
    const std::string& folder = parts[1];
    if (teacher != teacher_of(student)) return failure(403, "无权访问其他教师的文件夹");
    if (!open_to_students(meta_, teacher, folder)) return failure(403, "无权访问该文件夹");

    // The sub-path, without empty segments; hidden names (and so "." and "..") are never
    // browsed into, and a NUL would cut the path short at the system call.
    std::string sub;
    // The first two parts are the teacher and the folder, so the sub-path starts at the third.
    // "t1/algebra//week1/" gives the sub-path "week1".
    for (std::size_t i = 2; i < parts.size(); ++i) {
        if (parts[i].empty()) continue;
        sub += (sub.empty() ? "" : "/") + parts[i];
    }
    if (workspace::has_hidden_segment(sub) || sub.find('\0') != std::string::npos)
        return failure(404, "目录不存在");

    const stdfs::path teacher_folder =
        fs::resolve(paths_.template_folder() / fs::from_utf8(teacher));
    // The folder is resolved only for this check: a link in its place that leads out of the
    // teacher's directory gets the same 404 as a folder that does not exist.
    const stdfs::path opened = teacher_folder / fs::from_utf8(folder);
    if (!fs::is_inside(teacher_folder, fs::resolve(opened))) return failure(404, "目录不存在");
    const stdfs::path target =
        sub.empty() ? opened : opened / fs::from_utf8(text::replace_all(sub, "\\", "/"));
    // Rebuilt from the cleaned parts, so "t1/algebra//week1" lists under "t1/algebra/week1", while
    // currentPath returns the path exactly as it was asked for.
    const std::string prefix = teacher + "/" + folder + (sub.empty() ? "" : "/" + sub);
    try {
        auto items = workspace::list_opened_folder(opened, target, prefix);
        if (!items) return failure(404, "目录不存在");
        Json body = Json::object();
        body["success"] = true;
        body["items"] = std::move(*items);
        body["currentPath"] = *path;
        return {200, std::move(body)};
    } catch (const stdfs::filesystem_error&) {
        // This handler has to stand before the general one, because filesystem_error is a
        // std::exception too. Its errors read as a missing folder and are not logged; others are
        // logged in full and answered with a 500.
        return failure(404, "目录不存在");
    } catch (const std::exception& e) {
        log::line(std::string("❌ 读取学生文件夹失败: ") + e.what());
        return failure(500, "服务器错误: " + fs::public_reason(e));
    }
}

}  // namespace tv::data_platform
