#pragma once
// The courseware tree "我的课件" as every subsystem that touches it must see it: how a
// client-given path is confined to one base folder, the per-folder meta file `.task.json`,
// and the inherited folder permissions. Nothing here keeps state between calls; each call
// looks at the disk afresh.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "common/paths.hpp"

namespace tv::workspace {

namespace stdfs = std::filesystem;

// Who makes the request: the logged-in teacher and whether the account is an administrator.
struct Requester {
    std::string username;
    bool is_admin = false;
};

// The `teacher` argument of a workspace request. Absent (nullopt) means the requester's own
// folder, also for administrators; an empty text means root mode (the whole courseware root,
// administrators only); any other text names that teacher's folder.
using TargetTeacher = std::optional<std::string>;

inline bool is_root_mode(const TargetTeacher& t) {
    return t.has_value() && t->empty();
}
// A named teacher other than the requester (root mode does not count here).
inline bool is_other_teacher(const TargetTeacher& t, const Requester& who) {
    return t.has_value() && !t->empty() && *t != who.username;
}

// ---- Confinement -------------------------------------------------------------------------

// The base folder a request works in: the resolved courseware root in root mode (an
// administrator with an empty target), else the resolved folder of the target teacher (the
// requester when the target is absent or, for a non-administrator, empty). nullopt when that
// teacher name is not a plain folder name.
std::optional<stdfs::path> base_folder(const Paths& paths, const Requester& who,
                                       const TargetTeacher& target);

// The absolute, resolved path that `subpath` names below the base folder, or nullopt when it
// would lie outside it (compared segment by segment after following links) or the teacher
// name is not plain. "/" and "\" both separate segments; an empty subpath is the base itself;
// an absolute subpath replaces the base (and so is refused unless it leads back inside). The
// path need not exist.
std::optional<stdfs::path> safe_join_path(const Paths& paths, const Requester& who,
                                          std::string_view subpath, const TargetTeacher& target);

// True when the absolute path lies inside the resolved courseware root.
bool is_in_templates(const Paths& paths, const stdfs::path& path);

// ---- Folder meta -------------------------------------------------------------------------

inline constexpr const char* kMetaFileName = ".task.json";

// The folder's meta object; the empty object when the file is missing, unreadable, not JSON
// or not a JSON object. Never fails.
Json load_folder_meta(const stdfs::path& folder);

// Replaces <folder>/.task.json with the object (2-space indent, key order kept, non-ASCII as
// is), through a temporary file and a rename. On failure prints "保存元数据失败: {e}" and
// returns false.
bool save_folder_meta(const stdfs::path& folder, const Json& meta);

// ---- Permissions -------------------------------------------------------------------------

// The two inherited flags; the student flags are tested on a first-level folder alone.
enum class Permission { Public, AllowOtherTeachers };
const char* permission_key(Permission p);  // "public" / "allowOtherTeachers"

// Whether the folder named by full_path ("<teacher>/<folder below the teacher folder>", "/"
// separated) or any of its ancestors below the teacher folder has the flag set (truthy),
// deepest first. False for fewer than two segments, a teacher that is not a plain name, or a
// segment that is "." or ".." or holds "\". Reads the meta files afresh on every call.
bool check_path_permission(const Paths& paths, std::string_view full_path, Permission required);
// The full folder path of the folder from which full_path has the flag (itself or its
// deepest flagged ancestor), or nullopt where check_path_permission is false.
std::optional<std::string> permission_root(const Paths& paths, std::string_view full_path,
                                           Permission required);

inline constexpr int kDefaultMaxDepth = 5;

// Every folder of the tree (or of one teacher) that passes check_path_permission, at most
// max_depth levels below its teacher folder, as records {teacher, folderName, path, meta}
// with the folder's own meta. Teachers and folders come in the file system's listing order,
// parents before their subfolders; links are not followed. Throws std::filesystem errors
// when the tree cannot be read.
Json get_all_accessible_folders(const Paths& paths, Permission type = Permission::Public,
                                int max_depth = kDefaultMaxDepth,
                                const std::optional<std::string>& teacher_filter = std::nullopt);

}  // namespace tv::workspace
