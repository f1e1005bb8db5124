// Single and batch delete.
#include <system_error>

#include "common/fs.hpp"
#include "workspace/file_manager.hpp"
#include "workspace/protected_folders.hpp"

namespace tv::workspace {

namespace stdfs = std::filesystem;

namespace {

// Removes a folder with everything below it, or a file; "" or the error text.
std::string remove_entry(const stdfs::path& target) {
    // ec ends up holding the result of the removal, not of the folder test, since the second call
    // overwrites it. An entry that vanished in the meantime is no error for remove or remove_all,
    // so it counts as deleted.
    std::error_code ec;
    if (stdfs::is_directory(target, ec)) {
        stdfs::remove_all(target, ec);
    } else {
        stdfs::remove(target, ec);
    }
    return ec ? ec.message() : std::string();
}

}  // namespace

Answer FileManager::delete_file(const Requester& who, bool confirmed, std::string_view path,
                                const TargetTeacher& teacher) const {
    if (!confirmed) return Answer::refuse(400, "请确认删除操作");
    if (auto refused = owner_checks(who, teacher)) return *refused;
    const auto target = join(who, path, teacher);
    // The base itself would take the whole teacher folder, or the whole courseware root.
    if (target && *target == *base_folder(paths_, who, teacher))
        return Answer::refuse(400, "不能删除根目录");
    std::error_code ec;
    if (!target || !stdfs::exists(*target, ec)) return Answer::refuse(404, "路径不存在");
    if (is_root_mode(teacher) && !is_in_templates(paths_, *target))
        return Answer::refuse(403, "无权删除此目录外的文件");
    // Has to stay ahead of remove_entry, which deletes whole trees and asks nothing itself.
    if (auto refusal = protected_folder_refusal(paths_, *target))
        return Answer::refuse(403, *refusal);
    const std::string error = remove_entry(*target);
    if (!error.empty()) return Answer::refuse(500, error);
    return Answer::done("删除成功");
}

Answer FileManager::batch_delete(const Requester& who, const std::vector<std::string>& paths,
                                 const TargetTeacher& teacher) const {
    if (paths.empty()) return Answer::refuse(400, "请选择要删除的路径");
    if (auto refused = owner_checks(who, teacher)) return *refused;
    const auto base = base_folder(paths_, who, teacher);
    // Refused as a whole before anything is removed.
    for (const auto& p : paths) {
        // A path that cannot be joined passes this loop and the next one; the deleting loop then
        // reports it in errors.
        const auto target = join(who, p, teacher);
        if (target && base && *target == *base) return Answer::refuse(400, "不能删除根目录");
    }
    // A second pass of its own, so one protected path anywhere in the list stops the batch while
    // everything is still in place. It also means that a base folder in the list is answered with
    // 400 even when a protected path comes before it.
    for (const auto& p : paths) {
        const auto target = join(who, p, teacher);
        if (!target) continue;
        if (auto refusal = protected_folder_refusal(paths_, *target))
            return Answer::refuse(403, *refusal);
    }
    int count = 0;
    Json errors = Json::array();
    for (const auto& p : paths) {
        // Looked up again because earlier rounds have changed the tree. For the list "a", "a/b"
        // the first round removes both, so "a/b" is reported as 不存在 and successCount is 1; a path
        // listed twice ends the same way.
        const auto target = join(who, p, teacher);
        std::error_code ec;
        if (!target || !stdfs::exists(*target, ec)) {
            errors.push_back(p + ": 不存在");
            continue;
        }
        if (is_root_mode(teacher) && !is_in_templates(paths_, *target)) {
            errors.push_back(p + ": 无权删除此目录外的文件");
            continue;
        }
        const std::string error = remove_entry(*target);
        if (!error.empty()) {
            errors.push_back(p + ": " + error);
            continue;
        }
        ++count;
    }
    Json body = Json::object();
    // One removal is enough for success: three paths with one failing give success true,
    // successCount 2 and one error. If none could be removed the status is still 200, with success
    // false, so callers must read the body.
    body["success"] = count > 0;
    body["successCount"] = count;
    body["errors"] = std::move(errors);
    return Answer::ok(std::move(body));
}

}  // namespace tv::workspace
