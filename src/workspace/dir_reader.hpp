#pragma once
// Reading a folder's names with readdir, cheaply: no path objects per entry, the entry type
// from the directory itself where the file system gives it, stat calls relative to the open
// folder.
#include <dirent.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tv::workspace {

struct DirName {
    std::string name;
    bool is_dir = false;   // links followed
    bool is_link = false;  // the entry itself is a symbolic link
};

class DirReader {
  public:
    // Opens the folder; ok() is false when it cannot be listed.
    explicit DirReader(const std::filesystem::path& folder);
    bool ok() const { return dir_ != nullptr; }
    // Every name but "." and "..", in the file system's listing order.
    std::vector<DirName> names();
    // stat of a name in the folder (links followed; the link itself when it dangles).
    std::optional<struct stat> stat(const std::string& name) const;
    // The whole content of a file in the folder (at a relative path), or nullopt.
    std::optional<std::string> read(const std::string& relative) const;

  private:
    struct Close {
        void operator()(DIR* d) const { ::closedir(d); }
    };
    std::unique_ptr<DIR, Close> dir_;
};

}  // namespace tv::workspace
