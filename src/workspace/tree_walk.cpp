#include "workspace/tree_walk.hpp"

#include <system_error>

namespace tv::workspace {
namespace {

void walk_folder(const std::filesystem::path& folder, const std::string& relative,
                 const std::function<void(const WalkFolder&)>& visit) {
    std::vector<WalkEntry> folders, files;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec)) {
        std::error_code type_ec;
        WalkEntry e{it->path().filename().string(), it->path(), it->is_symlink(type_ec)};
        (it->is_directory(type_ec) ? folders : files).push_back(std::move(e));
    }
    if (ec && folders.empty() && files.empty()) return;
    visit(WalkFolder{folder, relative, folders, files});
    for (const auto& sub : folders) {
        if (sub.is_link) continue;
        walk_folder(sub.path, relative.empty() ? sub.name : relative + "/" + sub.name, visit);
    }
}

}  // namespace

void walk_top_down(const std::filesystem::path& root,
                   const std::function<void(const WalkFolder&)>& visit) {
    walk_folder(root, "", visit);
}

TreeSnapshot snapshot_tree(const std::filesystem::path& root) {
    TreeSnapshot out;
    walk_top_down(root, [&out](const WalkFolder& f) {
        const std::string prefix = f.relative.empty() ? "" : f.relative + "/";
        for (const auto& d : f.folders)
            if (!d.is_link) out.folders.push_back(prefix + d.name);
        for (const auto& file : f.files)
            if (!file.is_link) out.files.push_back(prefix + file.name);
    });
    return out;
}

}  // namespace tv::workspace
