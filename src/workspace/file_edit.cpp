// Folder creation with its meta file, and rename.
#include <cerrno>
#include <cstring>
#include <system_error>

#include "common/fs.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "common/time.hpp"
#include "workspace/file_manager.hpp"
#include "workspace/protected_folders.hpp"
#include "workspace/unique_name.hpp"

namespace tv::workspace {

namespace stdfs = std::filesystem;

namespace {

// The length 3 is given explicitly because the set contains a NUL; without it the view would end
// after the backslash and NUL would go unnoticed.
bool holds_separator(std::string_view name) {
    return name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos;
}

// Looks at the entry itself without following links, so a dangling link also counts as a name
// already taken.
bool lexists(const stdfs::path& p) {
    std::error_code ec;
    return stdfs::exists(stdfs::symlink_status(p, ec));
}

// The type is tested first because get_ref needs a string; the client may send any JSON value as
// the template. Other values and unknown kinds give an empty goal.
std::string goal_for(const Json& template_kind) {
    if (!template_kind.is_string()) return "";
    const auto& t = template_kind.get_ref<const std::string&>();
    if (t == "data_collection") return "收集用户输入数据并存储到服务器";
    if (t == "statistics") return "对已有数据进行统计分析和可视化展示";
    if (t == "qa") return "提供互动问答功能，记录学生回答";
    return "";
}

Answer rename_failed(const std::string& error) {
    log::line("重命名失败: " + error);
    return Answer::refuse(500, "重命名失败: " + error);
}

}  // namespace

Answer FileManager::create_folder(const Requester& who, const NewFolder& request,
                                  const TargetTeacher& teacher) const {
    // The trimmed name is used from here on, for the folder as well as for its meta file; a name
    // of blanks alone is refused as empty.
    const std::string name = text::trim(request.name);
    if (name.empty()) return Answer::refuse(400, "文件夹名称不能为空");
    if (auto refused = owner_checks(who, teacher)) return *refused;
    const auto parent = join(who, request.path, teacher);
    if (!parent) return Answer::refuse(400, "无效的路径");
    if (is_root_mode(teacher) && !is_in_templates(paths_, *parent))
        return Answer::refuse(403, "无权在此处创建文件夹");
    // "." and ".." hold no separator but would name the parent or the folder above it.
    if (holds_separator(name) || name == "." || name == "..")
        return Answer::refuse(400, "名称不能包含路径分隔符");
    const stdfs::path folder = *parent / fs::from_utf8(name);
    if (lexists(folder)) return Answer::refuse(400, "文件夹已存在");
    std::error_code ec;
    stdfs::create_directories(*parent, ec);
    // create_directory returns false without an error when the folder is already there, which
    // happens if another request made it after the lexists check. If making the parents failed,
    // this step is skipped and ec keeps that error.
    const bool made = !ec && stdfs::create_directory(folder, ec);
    if (ec) return Answer::refuse(500, ec.message());
    if (!made) return Answer::refuse(400, "文件夹已存在");

    // Folders made in root mode get no meta file, and rename leaves meta files alone in that mode
    // too.
    if (!is_root_mode(teacher)) {
        // Stored in the meta as sent, whatever its JSON type, with "" when absent; goal_for
        // derives the goal from the same value.
        const Json kind = request.template_kind.value_or(Json(""));
        Json meta = Json::object();
        meta["name"] = name;
        meta["createdAt"] = timefmt::iso_local();
        meta["public"] = false;
        meta["allowOtherTeachers"] = false;
        meta["allowPrivateStudents"] = false;
        meta["allowGlobalStudents"] = false;
        meta["creator"] = who.username;
        meta["template"] = kind;
        meta["description"] = request.description.value_or(Json(""));
        meta["goal"] = goal_for(kind);
        // A failure is logged there and changes nothing here.
        update_meta(folder, [&meta](Json& stored) { stored = std::move(meta); });
    }
    return Answer::done("文件夹创建成功");
}

Answer FileManager::rename(const Requester& who, std::string_view path, std::string_view new_name,
                           const TargetTeacher& teacher) const {
    if (path.empty() || new_name.empty()) return Answer::refuse(400, "缺少参数");
    if (auto refused = owner_checks(who, teacher)) return *refused;
    const auto target = join(who, path, teacher);
    std::error_code ec;
    if (!target || !stdfs::exists(*target, ec)) return Answer::refuse(404, "路径不存在");
    if (holds_separator(new_name)) return Answer::refuse(400, "名称不能包含路径分隔符");
    // Renaming the base would carry it out of its own confinement.
    if (*target == *base_folder(paths_, who, teacher)) return Answer::refuse(400, "无效的路径");
    // A renamed "data" would take every answer out of the students' pages' reach.
    if (auto refusal = protected_folder_refusal(paths_, *target))
        return Answer::refuse(403, *refusal);
    // No separate test for "." and ".." is needed: both exist in the parent, so the next check
    // refuses them, as it does the folder's present name.
    const stdfs::path dest = target->parent_path() / fs::from_utf8(new_name);
    if (lexists(dest)) return Answer::refuse(400, "目标名称已存在");

    // The meta file is read and parsed before the folder moves, so an unreadable or broken one
    // stops the rename with everything under the old name. Later this value only tells that there
    // is a meta object to update; its content is not written back.
    std::optional<Json> meta;
    const stdfs::path meta_file = *target / kMetaFileName;
    if (!is_root_mode(teacher) && stdfs::is_directory(*target, ec) && lexists(meta_file)) {
        std::string error;
        const auto text = fs::read_file(meta_file, &error);
        if (!text) return rename_failed(error);
        auto parsed = json::try_parse(*text, &error);
        if (!parsed) return rename_failed(error);
        // Valid JSON that is not an object, such as a list, does not stop the rename; the file
        // simply moves along unchanged.
        if (parsed->is_object()) {
            (*parsed)["name"] = std::string(new_name);
            meta = std::move(*parsed);
        }
    }
    // Returns an errno value, 0 for success. EEXIST means the name was taken after the lexists
    // check, so it gets the same answer as there.
    const int err = fs::rename_no_replace(*target, dest);
    if (err == EEXIST) return Answer::refuse(400, "目标名称已存在");
    if (err != 0) return rename_failed(std::strerror(err));
    if (meta) {
        // Under the meta file's lock, so a settings change made meanwhile is kept.
        std::string error;
        // Locked under the new path, since the folder has already moved. Reading, changing and
        // writing all happen while the lock is held, and only "name" is set, so the other keys
        // stay as they are on disk now.
        auto lock = meta_locks_.lock_folder(dest);
        Json now = load_folder_meta(dest);
        now["name"] = std::string(new_name);
        if (!json::write_file_atomic(dest / kMetaFileName, now, &error))
            return rename_failed(error);
    }
    return Answer::done("重命名成功");
}

}  // namespace tv::workspace
