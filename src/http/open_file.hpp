#pragma once
// A file opened for an answer: the descriptor and what fstat said, so the answer is built
// and sent from the same file without looking the path up again.
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace tv::http {

class OpenFile {
  public:
    OpenFile(int fd, const struct stat& st) : fd_(fd), st_(st) {}
    ~OpenFile();
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;

    int fd() const { return fd_; }
    const struct stat& stat() const { return st_; }
    // The file's real path (through /proc/self/fd); empty when unknown.
    std::string real_path() const;

  private:
    int fd_;
    struct stat st_;
};

// A folder that files are served from. A path below it is opened in one kernel lookup that
// refuses to leave the folder (".." above it, links leading outside, absolute links), so
// serving costs few system calls. Kernels without that lookup get the same rule from a
// walk over the path.
class ServedRoot {
  public:
    explicit ServedRoot(std::filesystem::path root);
    ServedRoot(const ServedRoot&) = delete;
    ServedRoot& operator=(const ServedRoot&) = delete;
    ~ServedRoot();

    const std::filesystem::path& path() const { return root_; }
    // The regular file at relative below the root, or null (missing, outside, not a
    // regular file, NUL in the name).
    std::shared_ptr<OpenFile> open(std::string_view relative) const;
    // The root's real path, with a trailing "/" (found once).
    std::string real_prefix() const;

  private:
    int root_fd() const;

    std::filesystem::path root_;
    mutable std::mutex lock_;
    mutable int fd_ = -1;
    mutable std::string prefix_;
};

}  // namespace tv::http
