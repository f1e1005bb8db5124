// Construction, the owner checks, and the read-only operations: listing, download and the
// browsing of a shared folder.
#include "workspace/file_manager.hpp"

#include <system_error>

#include "common/fs.hpp"
#include "common/log.hpp"
#include "workspace/listing.hpp"

namespace tv::workspace {

namespace stdfs = std::filesystem;

// Copies paths and limits but keeps a reference to meta_locks, so the store must outlive this
// manager.
FileManager::FileManager(const Paths& paths, data::TaskMetaStore& meta_locks, ExtractLimits limits)
    : paths_(paths), meta_locks_(meta_locks), limits_(limits) {}

// The lock is taken before the load and spans the save, so two changes to the same folder made
// through here cannot overwrite each other. The callback edits the loaded object in place and may
// get an empty one, so it must not count on a key being there.
bool FileManager::update_meta(const std::filesystem::path& folder,
                              const std::function<void(Json& meta)>& change) const {
    auto lock = meta_locks_.lock_folder(folder);
    Json meta = load_folder_meta(folder);
    change(meta);
    return save_folder_meta(folder, meta);
}

// An empty result means the requester may go on; otherwise the caller returns the answer as it is.
// An administrator passes both tests.
std::optional<Answer> FileManager::owner_checks(const Requester& who,
                                                const TargetTeacher& teacher) {
    if (is_root_mode(teacher) && !who.is_admin) return Answer::refuse(403, "无权操作根目录");
    if (is_other_teacher(teacher, who) && !who.is_admin)
        return Answer::refuse(403, "无权操作其他教师目录");
    return std::nullopt;
}

Answer FileManager::list_files(const Requester& who, std::string_view path,
                               const TargetTeacher& teacher) const {
    if (is_root_mode(teacher) && !who.is_admin) return Answer::refuse(403, "无权访问根目录");
    if (is_other_teacher(teacher, who) && !who.is_admin)
        return Answer::refuse(403, "无权访问其他教师目录");
    // The path is resolved after the permission tests, so a refused requester gets 403 whatever
    // path was sent.
    const auto target = join(who, path, teacher);
    if (!target) return Answer::refuse(400, "无效的路径");
    const stdfs::path base = *base_folder(paths_, who, teacher);
    const bool root_mode = is_root_mode(teacher);
    try {
        // A teacher's first listing makes the teacher folder.
        if (!stdfs::exists(*target)) stdfs::create_directories(*target);
        // A path that names a file is not an error: the answer describes that one file, with
        // "type" set to "file" and no "items".
        if (!stdfs::is_directory(*target)) {
            const auto st = stat_entry(*target);
            if (!st) return Answer::refuse(500, "无法读取文件信息");
            Json body = Json::object();
            body["success"] = true;
            body["type"] = "file";
            body["name"] = target->filename().string();
            body["size"] = st->size;
            body["modified"] = st->modified;
            body["path"] = std::string(path);
            return Answer::ok(std::move(body));
        }
        ListingOptions options;
        options.skip_meta_files = true;
        // Hidden entries are left out in root mode but stay visible when a teacher's own folder is
        // listed.
        options.skip_hidden = root_mode;
        // The teacher folders at the top of the root have no meta file of their own.
        if (!(root_mode && *target == base)) options.merge_meta_within = base;
        Json body = Json::object();
        body["success"] = true;
        body["items"] = list_folder(*target, path, options);
        body["currentPath"] = std::string(path);
        return Answer::ok(std::move(body));
    } catch (const std::exception& e) {
        // The log keeps the full exception text, while the client gets what fs::public_reason
        // makes of it.
        log::line(std::string("❌ 列出文件失败: ") + e.what());
        return Answer::refuse(500, fs::public_reason(e));
    }
}

Answer FileManager::download_file(const Requester& who, std::string_view path,
                                  const TargetTeacher& teacher) const {
    // An absent teacher or the requester's own name is not foreign. For requester "t1", both ""
    // (root mode) and "t2" are, and need an administrator.
    const bool foreign = teacher.has_value() && (teacher->empty() || *teacher != who.username);
    if (foreign && !who.is_admin) return Answer::refuse(403, "无权访问其他教师目录");
    const auto target = join(who, path, teacher);
    std::error_code ec;
    // With an error code the test gives false instead of throwing, so a missing file, a folder and
    // a failed lookup all end as 404.
    if (!target || !stdfs::is_regular_file(*target, ec)) return Answer::refuse(404, "文件不存在");
    return Answer::send(FileAnswer{*target, target->filename().string(), "", nullptr});
}

// Browses a named teacher's folder for any requester, so owner_checks is not used: another
// teacher's folder opens through its sharing flag, and who.is_admin is not consulted here.
Answer FileManager::folder_content(const Requester& who, std::string_view path,
                                   const TargetTeacher& teacher) const {
    if (!teacher || teacher->empty()) return Answer::refuse(400, "缺少教师参数");
    const auto target = join(who, path, teacher);
    std::error_code ec;
    if (!target || !stdfs::is_directory(*target, ec)) return Answer::refuse(404, "目录不存在");
    // The permission path starts with the teacher's name: teacher "t1" and path "unit/a" are
    // checked as "t1/unit/a". Requesters skip this for their own folder.
    if (*teacher != who.username &&
        !check_path_permission(paths_, *teacher + "/" + std::string(path),
                               Permission::AllowOtherTeachers))
        return Answer::refuse(403, "该文件夹未共享，无权访问");
    try {
        ListingOptions options;
        // Set without the root-mode exception of list_files, because an empty teacher was already
        // refused above.
        options.merge_meta_within = base_folder(paths_, who, teacher);
        Json body = Json::object();
        body["success"] = true;
        body["items"] = list_folder(*target, path, options);
        return Answer::ok(std::move(body));
    } catch (const std::exception& e) {
        log::line(std::string("❌ 列出文件失败: ") + e.what());
        return Answer::refuse(500, fs::public_reason(e));
    }
}

}  // namespace tv::workspace
