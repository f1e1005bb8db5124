#pragma once
// Top-down walks of a folder tree: a folder is visited with its subfolders and its files,
// each in the file system's listing order, before any of its subfolders is entered. Links to
// folders are reported among the subfolders but never entered; unreadable folders are passed
// over.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tv::workspace {

struct WalkEntry {
    std::string name;
    bool is_link = false;
};

struct WalkFolder {
    const std::filesystem::path& path;
    const std::string& relative;  // "" for the root, else "a/b"
    const std::vector<WalkEntry>& folders;
    const std::vector<WalkEntry>& files;
};

void walk_top_down(const std::filesystem::path& root,
                   const std::function<void(const WalkFolder&)>& visit);

// Relative "/"-separated paths of every real folder and file below root (links left out),
// taken before anything is changed, in walk order.
struct TreeSnapshot {
    std::vector<std::string> folders;
    std::vector<std::string> files;
};
TreeSnapshot snapshot_tree(const std::filesystem::path& root);

}  // namespace tv::workspace
