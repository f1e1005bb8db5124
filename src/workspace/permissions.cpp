/*
 * Works out whether a folder is opened by a flag in its own meta or in that of a folder above it,
 * and collects the folders opened this way. permission_root() is the one place that reads the
 * flags. check_path_permission() reduces its answer to yes or no, and walk_folders() asks that for
 * each folder it meets. Nothing is remembered between calls, so a changed flag takes effect on the
 * next one.
 */
#include <system_error>
#include <vector>

#include "common/fs.hpp"
#include "common/text.hpp"
#include "workspace/courseware.hpp"
#include "workspace/dir_reader.hpp"

namespace tv::workspace {
namespace {

// Pre-order walk of the real folders below `folder` (links are not followed), in listing
// order, up to `levels_left` more levels. Unreadable folders are passed over.
void walk_folders(const Paths& paths, const stdfs::path& folder, const std::string& full_path,
                  const std::string& teacher, int levels_left, Permission type, Json& out) {
    // With a limit of 1, only the folders directly inside the teacher's folder are recorded,
    // because the next call ends here.
    if (levels_left <= 0) return;
    DirReader dir(folder);
    for (const DirName& n : dir.names()) {
        if (n.is_link || !n.is_dir) continue;
        const std::string& name = n.name;
        const stdfs::path path = folder / name;
        const std::string sub_path = full_path + "/" + name;
        // The whole path is checked, not just this folder's meta, so subfolders of an opened
        // folder are recorded too. A folder that is not opened is still walked, as one below it
        // may carry the flag.
        if (check_path_permission(paths, sub_path, type)) {
            Json record = Json::object();
            record["teacher"] = teacher;
            record["folderName"] = name;
            record["path"] = sub_path;
            record["meta"] = load_folder_meta(path);
            out.push_back(std::move(record));
        }
        // Nothing deeper than the limit can be listed, so the walk stops there.
        walk_folders(paths, path, sub_path, teacher, levels_left - 1, type, out);
    }
}

}  // namespace

const char* permission_key(Permission p) {
    return p == Permission::Public ? "public" : "allowOtherTeachers";
}

std::optional<std::string> permission_root(const Paths& paths, std::string_view full_path,
                                           Permission required) {
    std::vector<std::string> segments;
    for (auto& s : text::split(full_path, '/'))
        if (!s.empty()) segments.push_back(std::move(s));
    // A path needs a teacher and at least one folder: the teacher's folder itself can never be
    // opened by a flag.
    if (segments.size() < 2 || !fs::is_plain_name(segments.front())) return std::nullopt;
    for (const auto& s : segments) {
        // The explicit length 2 keeps the NUL in the set of forbidden characters; without it the
        // text would end before the NUL.
        if (s == "." || s == ".." || s.find_first_of(std::string_view("\\\0", 2)) != s.npos)
            return std::nullopt;
    }
    const stdfs::path teacher_folder = paths.template_folder() / fs::from_utf8(segments.front());
    std::vector<stdfs::path> candidates;  // shallowest first
    stdfs::path candidate = teacher_folder;
    for (std::size_t i = 1; i < segments.size(); ++i) {
        candidate /= fs::from_utf8(segments[i]);
        candidates.push_back(candidate);
    }
    std::error_code ec;
    // Tried from the deepest folder upwards, so the nearest flag wins. For "li/a/b" with the flag
    // on "a", k = 1 finds nothing, k = 0 matches and the result is "li/a". A false flag on "b"
    // does not close what "a" opened, because the search simply goes on.
    for (std::size_t k = candidates.size(); k-- > 0;) {
        if (stdfs::exists(candidates[k], ec) &&
            json::truthy_at(load_folder_meta(candidates[k]), permission_key(required))) {
            std::string out = segments.front();
            for (std::size_t i = 1; i <= k + 1; ++i) out += "/" + segments[i];
            return out;
        }
    }
    return std::nullopt;
}

bool check_path_permission(const Paths& paths, std::string_view full_path, Permission required) {
    return permission_root(paths, full_path, required).has_value();
}

Json get_all_accessible_folders(const Paths& paths, Permission type, int max_depth,
                                const std::optional<std::string>& teacher_filter) {
    Json out = Json::array();
    const stdfs::path root = paths.template_folder();
    std::error_code ec;
    if (!stdfs::exists(root, ec)) return out;
    // This iterator throws when the root cannot be read, so callers must be ready for an
    // exception; a root that does not exist just gives an empty array.
    for (const auto& entry : stdfs::directory_iterator(root)) {
        const std::string teacher = entry.path().filename().string();
        if (teacher_filter && *teacher_filter != teacher) continue;
        if (!entry.is_directory(ec)) continue;
        walk_folders(paths, entry.path(), teacher, teacher, max_depth, type, out);
    }
    return out;
}

}  // namespace tv::workspace
