#pragma once
// Files opened below one served folder, kept open per request path, so a page asked for by a
// whole class costs no lookup, open, fstat or close per request. An entry is dropped as soon
// as inotify reports a change to its file or to any folder on its path (written, replaced,
// removed, renamed), and is checked against the disk at least once per recheck period
// anyway, for changes inotify does not see (another hard link, a network share, the watch
// limit).
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/clock.hpp"
#include "common/unique_fd.hpp"

namespace tv::http {

class OpenFile;

struct PathCacheOptions {
    std::size_t max_entries = 256;  // each holds a descriptor
    std::chrono::milliseconds recheck{1000};
    bool watch = true;  // false: only the periodic check (tests of that path)
    // Files whose change in a folder concerns everything below it (a folder's settings):
    // reported changes to them drop every entry below their folder.
    std::vector<std::string> folder_wide_names{};
    // How many caches share max_entries (the parts of one folder's cache, one per thread);
    // each keeps an equal share. Null: this cache has them all.
    std::shared_ptr<std::atomic<std::size_t>> parts{};
    const Clock* clock = &real_clock();  // what the recheck period is measured by
};

class PathCache {
  public:
    using Time = Clock::Steady::time_point;
    // root: the served folder's path, whose folders are watched.
    PathCache(std::string root, PathCacheOptions options);
    ~PathCache();
    PathCache(const PathCache&) = delete;
    PathCache& operator=(const PathCache&) = delete;

    Time now() const { return options_.clock->steady_now(); }
    // The file kept for relative, when nothing has changed it and it was checked within
    // the recheck period; null otherwise.
    std::shared_ptr<OpenFile> find(std::string_view relative, Time now);
    // Keeps a file just opened for relative (its real path must be the root's followed by
    // relative, so the watched folders are the ones the path passes). When the kept entry
    // is still the same file, that entry is renewed and returned instead.
    std::shared_ptr<OpenFile> store(std::string_view relative, std::shared_ptr<OpenFile> file,
                                    Time now);
    void forget(std::string_view relative);
    std::size_t size() const;

  private:
    struct Entry {
        std::shared_ptr<OpenFile> file;
        Time checked;
    };
    // The entries this cache may keep: its share of max_entries.
    std::size_t capacity() const;
    void drain_locked();
    void drop_below_locked(std::string_view path);  // path itself and everything below
    void unwatch_below_locked(std::string_view dir);
    bool watch_locked(const std::string& dir);

    const std::string root_;
    PathCacheOptions options_;
    UniqueFd inotify_fd_;
    mutable std::mutex lock_;
    // Looked up by the request's own view of the path, without making a string of it.
    struct ViewHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept {
            return std::hash<std::string_view>{}(s);
        }
    };
    std::unordered_map<std::string, Entry, ViewHash, std::equal_to<>> entries_;
    std::unordered_map<int, std::string> dirs_;          // watch -> folder below the root
    std::unordered_map<std::string, int> watch_of_dir_;  // and back
};

// Identity and change times, as an edit or a replacement changes them.
bool same_file(const struct stat& a, const struct stat& b);

}  // namespace tv::http
