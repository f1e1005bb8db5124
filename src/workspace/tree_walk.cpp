/*
 * Walks a folder tree recursively, handing each readable folder to a callback before going deeper.
 * snapshot_tree() uses the same walk to collect relative paths, so a parent is listed before what
 * lies below it.
 */
#include "workspace/tree_walk.hpp"

#include "workspace/dir_reader.hpp"

namespace tv::workspace {
namespace {

void walk_folder(const std::filesystem::path& folder, const std::string& relative,
                 const std::function<void(const WalkFolder&)>& visit) {
    DirReader dir(folder);
    // Such a folder gets no visit of its own, though its parent's visit has already listed it.
    if (!dir.ok()) return;
    std::vector<WalkEntry> folders, files;
    for (DirName& n : dir.names())
        (n.is_dir ? folders : files).push_back(WalkEntry{std::move(n.name), n.is_link});
    // The visitor gets references to local values, valid only during the call; it must copy what
    // it wants to keep.
    visit(WalkFolder{folder, relative, folders, files});
    for (const auto& sub : folders) {
        // Entering links could leave the tree or run in circles.
        if (sub.is_link) continue;
        walk_folder(folder / sub.name, relative.empty() ? sub.name : relative + "/" + sub.name,
                    visit);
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
