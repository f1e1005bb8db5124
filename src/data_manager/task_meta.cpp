/*
 * Walks the two folder levels teacher/task below the template folder, reads the JSON object kept
 * in each task folder and filters or reshapes the results for guests and students. Listings run
 * through subfolders, read_meta_file and folder_record, and flags in the meta decide what is kept.
 * Writers hold a lock keyed by the resolved folder path around write_meta, while readers take
 * none. load_task_meta, save_task_meta and get_student_accessible_folders check the names they are
 * given; get_task_meta_path and the folder-based methods do not.
 */
#include "data_manager/task_meta.hpp"

#include <algorithm>
#include <exception>
#include <system_error>
#include <vector>

#include "common/fs.hpp"
#include "common/log.hpp"
#include "common/page_title.hpp"

namespace tv::data {
namespace stdfs = std::filesystem;
namespace {

// Names of the folders directly in dir, sorted by code point; links are not followed, so a
// link planted in a teacher folder is never taken for a task. Empty when dir is unreadable.
std::vector<std::string> subfolders(const stdfs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    // A failed open or increment sets ec and ends the loop without throwing; names gathered before
    // a failed increment are still returned.
    for (stdfs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        // is_directory follows links, so a link to a folder passes it and needs the second test to
        // be dropped.
        if (it->is_directory(type_ec) && !it->is_symlink(type_ec))
            names.push_back(fs::to_utf8(it->path().filename()));
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The meta is moved in, so callers must test its flags before the call. Teacher "li" and folder
// "unit1" give the path "li/unit1", relative to the template folder; get_public_tasks joins it
// back to that root.
Json folder_record(const std::string& teacher, const std::string& folder, Json meta) {
    Json record = Json::object();
    record["teacher"] = teacher;
    record["folderName"] = folder;
    record["path"] = teacher + "/" + folder;
    record["meta"] = std::move(meta);
    return record;
}

bool allows_students(const Json& meta) {
    return json::truthy_at(meta, "allowPrivateStudents") ||
           json::truthy_at(meta, "allowGlobalStudents");
}

}  // namespace

Json read_meta_file(const stdfs::path& folder) {
    std::error_code ec;
    const stdfs::path file = folder / kTaskMetaFile;
    if (!stdfs::is_regular_file(file, ec)) return Json::object();
    auto value = json::read_file(file);
    if (!value || !value->is_object()) return Json::object();
    return std::move(*value);
}

TaskMetaStore::TaskMetaStore(Paths paths) : paths_(std::move(paths)) {}

stdfs::path TaskMetaStore::get_task_meta_path(std::string_view teacher,
                                              std::string_view task) const {
    return paths_.template_folder() / fs::from_utf8(teacher) / fs::from_utf8(task) / kTaskMetaFile;
}

Json TaskMetaStore::load_task_meta(std::string_view teacher, std::string_view task) const {
    if (!fs::is_plain_name(teacher) || !fs::is_plain_name(task)) return Json::object();
    return read_meta_file(paths_.template_folder() / fs::from_utf8(teacher) / fs::from_utf8(task));
}

// Takes no lock itself: both callers already hold the folder's lock, and a std::mutex must not be
// locked twice by one thread.
bool TaskMetaStore::write_meta(const stdfs::path& folder, const Json& meta) {
    std::error_code ec;
    if (!stdfs::is_directory(folder, ec)) {
        log::line("❌ 保存任务元数据失败：任务文件夹 " + fs::to_utf8(folder) + " 不存在");
        return false;
    }
    std::string error;
    if (!json::write_file_atomic(folder / kTaskMetaFile, meta, &error)) {
        log::line("❌ 保存任务元数据失败: " + error);
        return false;
    }
    return true;
}

// Replaces the whole object without reading the old one, so fields missing from meta are gone
// afterwards. To change single fields, use update_folder_meta.
bool TaskMetaStore::save_task_meta(std::string_view teacher, std::string_view task,
                                   const Json& meta) {
    if (!fs::is_plain_name(teacher) || !fs::is_plain_name(task)) return false;
    const stdfs::path folder =
        paths_.template_folder() / fs::from_utf8(teacher) / fs::from_utf8(task);
    // The key is built exactly as in lock_folder, so this save and an update of the same folder
    // wait for each other.
    auto lock = locks_.lock(fs::to_utf8(fs::resolve(folder)));
    return write_meta(folder, meta);
}

std::unique_lock<std::mutex> TaskMetaStore::lock_folder(const stdfs::path& folder) {
    return locks_.lock(fs::to_utf8(fs::resolve(folder)));
}

// The lock spans read, change and write. The callback must not save or update the same folder
// through this store, or it would wait for a lock its own thread holds. If it throws, nothing is
// written and the lock is released. It also runs when the folder does not exist, since only
// write_meta checks that.
bool TaskMetaStore::update_folder_meta(const stdfs::path& folder,
                                       const std::function<void(Json& meta)>& change) {
    auto lock = lock_folder(folder);
    Json meta = read_meta_file(folder);
    change(meta);
    return write_meta(folder, meta);
}

Json TaskMetaStore::get_public_tasks() const {
    Json tasks = Json::array();
    for (const Json& record : get_all_public_folders()) {
        Json task = Json::object();
        task["teacher"] = record["teacher"];
        task["taskName"] = record["folderName"];
        task["url"] = "/我的课件/" + record["path"].get<std::string>() + "/index.html";
        const stdfs::path page = paths_.template_folder() /
                                 fs::from_utf8(record["path"].get<std::string>()) / "index.html";
        // Without a title in the page, the task simply has no "title" key.
        if (auto title = page_title::from_file(page)) task["title"] = std::move(*title);
        tasks.push_back(std::move(task));
    }
    return tasks;
}

Json TaskMetaStore::get_all_public_folders() const {
    Json folders = Json::array();
    const stdfs::path root = paths_.template_folder();
    for (const std::string& teacher : subfolders(root)) {
        for (const std::string& task : subfolders(root / fs::from_utf8(teacher))) {
            Json meta = read_meta_file(root / fs::from_utf8(teacher) / fs::from_utf8(task));
            if (json::truthy_at(meta, "public"))
                folders.push_back(folder_record(teacher, task, std::move(meta)));
        }
    }
    return folders;
}

Json TaskMetaStore::get_student_accessible_folders(std::string_view teacher,
                                                   const std::optional<std::string>&) const {
    Json folders = Json::array();
    if (!fs::is_plain_name(teacher)) return folders;
    const stdfs::path dir = paths_.template_folder() / fs::from_utf8(teacher);
    for (const std::string& folder : subfolders(dir)) {
        Json meta = read_meta_file(dir / fs::from_utf8(folder));
        if (allows_students(meta))
            folders.push_back(folder_record(std::string(teacher), folder, std::move(meta)));
    }
    return folders;
}

bool TaskMetaStore::check_student_folder_access(std::string_view teacher, std::string_view folder,
                                                const std::optional<std::string>&) const {
    // A bad name or missing file loads as {}, which holds neither flag, so access is refused.
    return allows_students(load_task_meta(teacher, folder));
}

}  // namespace tv::data
