#include "http/path_cache.hpp"

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "http/open_file.hpp"

namespace tv::http {
namespace {

constexpr std::uint32_t kWatchMask = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM |
                                     IN_MOVED_TO | IN_CREATE | IN_DELETE | IN_DELETE_SELF |
                                     IN_MOVE_SELF | IN_ONLYDIR;
// Folders watched per served folder at most; files below others are only rechecked.
constexpr std::size_t kMaxWatches = 1024;

std::string join(std::string_view dir, std::string_view name) {
    std::string out(dir);
    if (!out.empty()) out.push_back('/');
    out.append(name);
    return out;
}

bool at_or_below(std::string_view path, std::string_view top) {
    if (top.empty()) return true;
    return path.starts_with(top) && (path.size() == top.size() || path[top.size()] == '/');
}

}  // namespace

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

PathCache::PathCache(std::string root, PathCacheOptions options)
    : root_(std::move(root)), options_(std::move(options)) {
    if (options_.watch) inotify_fd_.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (options_.parts) options_.parts->fetch_add(1);
}

PathCache::~PathCache() {
    if (options_.parts) options_.parts->fetch_sub(1);
}

std::size_t PathCache::capacity() const {
    const std::size_t parts = options_.parts ? std::max<std::size_t>(1, options_.parts->load()) : 1;
    return std::max<std::size_t>(1, options_.max_entries / parts);
}

std::size_t PathCache::size() const {
    std::lock_guard lock(lock_);
    return entries_.size();
}

std::shared_ptr<OpenFile> PathCache::find(std::string_view relative, Time now) {
    std::lock_guard lock(lock_);
    // Changes reported so far are applied before the lookup: a change made before this
    // request is never answered from the old entry.
    drain_locked();
    auto it = entries_.find(relative);
    if (it == entries_.end()) return nullptr;
    if (now - it->second.checked >= options_.recheck) return nullptr;
    return it->second.file;
}

std::shared_ptr<OpenFile> PathCache::store(std::string_view relative,
                                           std::shared_ptr<OpenFile> file, Time now) {
    std::lock_guard lock(lock_);
    std::string key(relative);
    if (auto it = entries_.find(key); it != entries_.end()) {
        if (same_file(it->second.file->stat(), file->stat())) {
            it->second.checked = now;
            // What routes concluded from the file's surroundings is worked out again: an
            // unwatched folder may have changed unseen.
            it->second.file->forget_memo();
            return it->second.file;
        }
        entries_.erase(it);
    }
    // Every folder from the root down to the file's own, so that renaming any of them
    // drops the entry.
    bool watched = inotify_fd_.valid() && watch_locked("");
    for (std::size_t slash = key.find('/'); watched && slash != std::string::npos;
         slash = key.find('/', slash + 1))
        watched = watch_locked(key.substr(0, slash));
    (void)watched;  // unwatched entries still fall to the periodic check
    // A share that shrank as more parts came is given back here.
    while (!entries_.empty() && entries_.size() >= capacity()) entries_.erase(entries_.begin());
    entries_.insert_or_assign(std::move(key), Entry{file, now});
    return file;
}

void PathCache::forget(std::string_view relative) {
    std::lock_guard lock(lock_);
    if (auto it = entries_.find(relative); it != entries_.end()) entries_.erase(it);
}

bool PathCache::watch_locked(const std::string& dir) {
    if (watch_of_dir_.count(dir)) return true;
    if (dirs_.size() >= kMaxWatches) return false;
    const std::string path = dir.empty() ? root_ : join(root_, dir);
    const int wd = ::inotify_add_watch(inotify_fd_.get(), path.c_str(), kWatchMask);
    if (wd < 0) return false;
    if (auto old = dirs_.find(wd); old != dirs_.end() && old->second != dir) {
        // The folder was known under another name: what was kept under that name is stale.
        drop_below_locked(old->second);
        watch_of_dir_.erase(old->second);
    }
    dirs_[wd] = dir;
    watch_of_dir_[dir] = wd;
    return true;
}

void PathCache::drop_below_locked(std::string_view path) {
    std::erase_if(entries_, [&](const auto& e) { return at_or_below(e.first, path); });
}

// A watch follows its folder when it moves: one renamed or removed no longer stands for
// its old name, so it is given up and set anew when a file below that name is kept again.
void PathCache::unwatch_below_locked(std::string_view dir) {
    std::vector<int> gone;
    for (const auto& [wd, d] : dirs_)
        if (at_or_below(d, dir)) gone.push_back(wd);
    for (int wd : gone) {
        ::inotify_rm_watch(inotify_fd_.get(), wd);
        watch_of_dir_.erase(dirs_[wd]);
        dirs_.erase(wd);
    }
}

void PathCache::drain_locked() {
    if (!inotify_fd_) return;
    alignas(struct inotify_event) char buf[16384];
    for (;;) {
        const ssize_t n = ::read(inotify_fd_.get(), buf, sizeof buf);
        if (n <= 0) return;  // EAGAIN: nothing more
        for (const char* p = buf; p < buf + n;) {
            const auto* ev = reinterpret_cast<const struct inotify_event*>(p);
            p += sizeof(struct inotify_event) + ev->len;
            if (ev->mask & IN_Q_OVERFLOW) {
                entries_.clear();
                continue;
            }
            auto it = dirs_.find(ev->wd);
            if (it == dirs_.end()) continue;
            const std::string dir = it->second;
            if (ev->len == 0) {  // the watched folder itself moved, went or lost its watch
                drop_below_locked(dir);
                if (ev->mask & IN_IGNORED) {
                    watch_of_dir_.erase(dir);
                    dirs_.erase(it);
                } else if (ev->mask & (IN_MOVE_SELF | IN_DELETE_SELF)) {
                    unwatch_below_locked(dir);
                }
                continue;
            }
            const std::string_view name(ev->name);  // up to the NUL padding
            const std::string path = join(dir, name);
            const auto& wide = options_.folder_wide_names;
            if (std::find(wide.begin(), wide.end(), name) != wide.end()) drop_below_locked(dir);
            drop_below_locked(path);
            if (ev->mask & (IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE | IN_CREATE))
                unwatch_below_locked(path);
        }
    }
}

}  // namespace tv::http
