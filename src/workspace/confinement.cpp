#include "common/fs.hpp"
#include "common/text.hpp"
#include "workspace/courseware.hpp"

namespace tv::workspace {

std::optional<stdfs::path> base_folder(const Paths& paths, const Requester& who,
                                       const TargetTeacher& target) {
    const stdfs::path root = fs::resolve(paths.template_folder());
    if (who.is_admin && is_root_mode(target)) return root;
    const std::string& teacher = target && !target->empty() ? *target : who.username;
    if (!fs::is_plain_name(teacher)) return std::nullopt;
    return fs::resolve(root / fs::from_utf8(teacher));
}

std::optional<stdfs::path> safe_join_path(const Paths& paths, const Requester& who,
                                          std::string_view subpath, const TargetTeacher& target) {
    // A NUL would cut the path short at the system call, after the check looked at all of it.
    if (subpath.find('\0') != std::string_view::npos) return std::nullopt;
    const auto base = base_folder(paths, who, target);
    if (!base) return std::nullopt;
    const std::string sub = text::replace_all(subpath, "\\", "/");
    // Joined first, resolved after: "..", absolute paths and links are judged by where they
    // really lead.
    const stdfs::path joined = sub.empty() ? *base : *base / fs::from_utf8(sub);
    stdfs::path target_path = fs::resolve(joined);
    if (!fs::is_inside(*base, target_path)) return std::nullopt;
    return target_path;
}

bool is_in_templates(const Paths& paths, const stdfs::path& path) {
    return fs::is_inside(paths.template_folder(), path);
}

}  // namespace tv::workspace
