#pragma once
// A file opened for an answer: the descriptor and what fstat said, so the answer is built
// and sent from the same file without looking the path up again.
#include <sys/stat.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/unique_fd.hpp"
#include "http/path_cache.hpp"

namespace tv::http {

class OpenFile {
  public:
    OpenFile(UniqueFd fd, const struct stat& st);
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;

    int fd() const { return fd_.get(); }
    const struct stat& stat() const { return st_; }
    // The file's real path (through /proc/self/fd, asked once); empty when unknown.
    const std::string& real_path() const;
    // The validators of this version of the file, made once: a kept file answers many
    // requests.
    const std::string& etag() const { return etag_; }
    const std::string& last_modified() const { return last_modified_; }
    // A yes/no a route worked out for this file from what lies around it (its folders'
    // settings), kept as long as the file stays cached: the cache forgets it when it checks
    // the file against the disk again, and drops the file when a folder-wide file on its
    // path changes (PathCacheOptions::folder_wide_names).
    std::optional<bool> memo() const {
        const int v = memo_.load(std::memory_order_acquire);
        return v < 0 ? std::nullopt : std::optional<bool>(v == 1);
    }
    void set_memo(bool value) const { memo_.store(value ? 1 : 0, std::memory_order_release); }
    void forget_memo() const { memo_.store(-1, std::memory_order_release); }

  private:
    UniqueFd fd_;
    struct stat st_;
    std::string etag_;
    std::string last_modified_;
    mutable std::once_flag real_once_;
    mutable std::string real_path_;
    mutable std::atomic<int> memo_{-1};
};

// A folder that files are served from. A path below it is opened in one kernel lookup that
// refuses to leave the folder (".." above it, links leading outside, absolute links), so
// serving costs few system calls. Kernels without that lookup get the same rule from a
// walk over the path.
class ServedRoot {
  public:
    explicit ServedRoot(std::filesystem::path root);
    // Keeps opened files per path (see PathCache): for the long-lived served folders.
    ServedRoot(std::filesystem::path root, PathCacheOptions cache);
    ServedRoot(const ServedRoot&) = delete;
    ServedRoot& operator=(const ServedRoot&) = delete;

    const std::filesystem::path& path() const { return root_; }
    // The regular file at relative below the root, or null (missing, outside, not a
    // regular file, NUL in the name).
    std::shared_ptr<OpenFile> open(std::string_view relative) const;
    // The root's real path, with a trailing "/" (found once).
    std::string real_prefix() const;
    // How many files the cache keeps open now.
    std::size_t kept_files() const;

  private:
    int root_fd() const;
    std::shared_ptr<OpenFile> open_uncached(std::string_view relative) const;
    // This thread's part of the cache (see thread_slot.hpp), made on first use.
    PathCache& cache() const;

    std::filesystem::path root_;
    mutable std::mutex lock_;
    mutable UniqueFd fd_;
    mutable std::string prefix_;
    // Kept files, one cache per I/O thread and one for the others: each its own lock and
    // change watch, so the I/O threads' lookups never contend. They share the limit on files
    // kept open.
    static constexpr std::size_t kCacheSlots = 8;
    std::optional<PathCacheOptions> cache_options_;
    mutable std::array<std::atomic<PathCache*>, kCacheSlots> parts_{};
    mutable std::array<std::unique_ptr<PathCache>, kCacheSlots> owned_parts_;  // under lock_
};

}  // namespace tv::http
