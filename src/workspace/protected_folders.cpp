/*
 * Recognises the folders that must not be removed or replaced as a whole and supplies the refusal
 * text.
 */
#include "workspace/protected_folders.hpp"

#include <system_error>

#include "common/fs.hpp"

namespace tv::workspace {

namespace stdfs = std::filesystem;

bool is_protected_name(std::string_view name) {
    return name == "data" || name == "uploads" || name == "ai_website";
}

bool is_protected_place(const Paths& paths, const stdfs::path& resolved) {
    // The path is compared as it stands with the resolved courseware root, so callers must resolve
    // it first. With root /srv/t, /srv/t/li/data is protected and /srv/t/li/week1/data is not.
    if (!is_protected_name(resolved.filename().string())) return false;
    const stdfs::path teacher_folder = resolved.parent_path();
    // The filesystem root is its own parent, and a bare name has an empty one; neither can lie in
    // a teacher folder.
    if (teacher_folder.empty() || teacher_folder == resolved) return false;
    return teacher_folder.parent_path() == fs::resolve(paths.template_folder());
}

std::string protected_folder_message(std::string_view name) {
    return "禁止删除系统保护文件夹“" + std::string(name) + "”，您只能删除其中的文件";
}

std::optional<std::string> protected_folder_refusal(const Paths& paths,
                                                    const stdfs::path& resolved) {
    std::error_code ec;
    if (!is_protected_place(paths, resolved) || !stdfs::is_directory(resolved, ec))
        return std::nullopt;
    return protected_folder_message(resolved.filename().string());
}

}  // namespace tv::workspace
