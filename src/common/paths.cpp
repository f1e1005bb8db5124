/*
 * Joins fixed folder names to the program or resource folder; the accessors neither create a
 * folder nor check that it exists.
 */
#include "common/paths.hpp"

#include <system_error>

namespace tv {

namespace stdfs = std::filesystem;

stdfs::path Paths::template_folder() const { return exe_dir / u8"我的课件"; }
stdfs::path Paths::teach_folder() const { return template_folder() / "teach"; }
stdfs::path Paths::upload_folder() const { return exe_dir / "uploads"; }
stdfs::path Paths::template_attachment_folder() const {
    return upload_folder() / "template_attachments";
}
stdfs::path Paths::data_folder() const { return exe_dir / "web" / "data"; }
stdfs::path Paths::shared_data_dir() const { return data_folder() / "shared"; }
stdfs::path Paths::logs_folder() const { return exe_dir / "logs"; }
stdfs::path Paths::web_folder() const { return resource_dir / "web"; }
stdfs::path Paths::resource_path(const stdfs::path& relative) const {
    return resource_dir / relative;
}

Paths Paths::for_program_folder(const stdfs::path& dir) {
    Paths p;
    std::error_code ec;
    // Made absolute once, so a later change of working folder does not move the paths; if that
    // fails, dir is kept as given.
    p.exe_dir = stdfs::absolute(dir, ec).lexically_normal();
    if (ec) p.exe_dir = dir;
    const auto res = p.exe_dir / "resources";
    // With ec, a failed check counts as false instead of throwing, so resources then come from the
    // program folder.
    p.resource_dir = stdfs::is_directory(res, ec) ? res : p.exe_dir;
    return p;
}

stdfs::path Paths::executable_folder() {
    std::error_code ec;
    auto exe = stdfs::read_symlink("/proc/self/exe", ec);
    // If the link cannot be read, the working folder stands in.
    if (ec) return stdfs::current_path();
    return exe.parent_path();
}

}  // namespace tv
