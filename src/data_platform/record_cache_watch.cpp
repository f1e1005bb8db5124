// The record cache's folder watches (inotify): placing and dropping a folder's watch, and
// turning the kernel's reports into each folder's names to look at again. Everything that
// knows about inotify is here.
#include <linux/magic.h>
#include <sys/inotify.h>
#include <sys/statfs.h>
#include <unistd.h>

#include "data_platform/record_cache.hpp"
#include "data_platform/record_reading.hpp"

namespace tv::data_platform {
namespace {

constexpr std::uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                     IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF |
                                     IN_MOVE_SELF | IN_ONLYDIR;
// A folder that is not polled while it changes a lot is scanned afresh instead of
// remembering every name.
constexpr std::size_t kMaxDirty = 200'000;

// inotify reports only what this machine does to a folder: on a network share another
// machine's writes would go unseen, so only local file systems are watched.
bool is_local_file_system(const std::filesystem::path& path) {
    struct statfs fs {};
    if (::statfs(path.c_str(), &fs) != 0) return false;
    constexpr std::uint32_t kZfs = 0x2fc12fc1;  // not in linux/magic.h
    switch (static_cast<std::uint32_t>(fs.f_type)) {
        case EXT4_SUPER_MAGIC:  // also ext2 and ext3
        case XFS_SUPER_MAGIC:
        case BTRFS_SUPER_MAGIC:
        case TMPFS_MAGIC:
        case F2FS_SUPER_MAGIC:
        case OVERLAYFS_SUPER_MAGIC:
        case kZfs:
            return true;
        default:
            return false;
    }
}

}  // namespace

RecordCache::RecordCache(std::size_t budget_bytes, const Clock& clock)
    : budget_(budget_bytes),
      clock_(clock),
      inotify_fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

RecordCache::~RecordCache() = default;

bool RecordCache::watchable(const std::filesystem::path& folder) const {
    return inotify_fd_.valid() && is_local_file_system(folder);
}

bool RecordCache::watched(const Folder& folder) const {
    std::lock_guard lock(lock_);
    return folder.wd >= 0;
}

void RecordCache::unwatch_locked(Folder& folder) {
    if (folder.wd < 0) return;
    ::inotify_rm_watch(inotify_fd_.get(), folder.wd);
    watches_.erase(folder.wd);
    folder.wd = -1;
}

bool RecordCache::watch(const std::shared_ptr<Folder>& folder, const std::filesystem::path& path) {
    std::lock_guard lock(lock_);
    unwatch_locked(*folder);
    if (!is_local_file_system(path)) return false;
    const int wd = ::inotify_add_watch(inotify_fd_.get(), path.c_str(), kWatchMask);
    if (wd < 0) return false;  // e.g. the user's watch limit: this folder is scanned
    auto [it, inserted] = watches_.try_emplace(wd, folder);
    if (!inserted) {
        // Another path leads to the same folder and already owns the watch.
        if (auto owner = it->second.lock(); owner && owner != folder) return false;
        it->second = folder;
    }
    folder->wd = wd;
    return true;
}

void RecordCache::drain_events() {
    if (!inotify_fd_) return;
    std::lock_guard events(events_mutex_);
    alignas(struct inotify_event) char buf[65536];
    // A name reported for a folder, to be noted once the cache's lock is let go.
    struct Report {
        Folder* folder;
        std::string_view name;
        std::uint32_t mask;
    };
    std::vector<Report> reports;
    std::vector<std::shared_ptr<Folder>> alive;  // keeps the reported folders while noting
    for (;;) {
        const ssize_t n = ::read(inotify_fd_.get(), buf, sizeof buf);
        if (n <= 0) return;  // EAGAIN: nothing more
        reports.clear();
        alive.clear();
        {
            // The watches are looked up under the cache's lock, which writers also take: it
            // is held for the lookups only, once per run of reports for one folder.
            std::lock_guard lock(lock_);
            auto mark_rescan = [](Folder& f) {
                std::lock_guard pl(f.pending_mutex);
                f.rescan = true;
                f.dirty.clear();
            };
            int last_wd = -1;
            Folder* last = nullptr;
            for (const char* p = buf; p < buf + n;) {
                const auto* ev = reinterpret_cast<const struct inotify_event*>(p);
                p += sizeof(struct inotify_event) + ev->len;
                if (ev->mask & IN_Q_OVERFLOW) {
                    for (auto& [wd, weak] : watches_)
                        if (auto f = weak.lock()) mark_rescan(*f);
                    continue;
                }
                const bool ends_watch =
                    ev->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT);
                if (!ends_watch && ev->wd == last_wd) {
                    if (ev->len == 0) continue;
                    const std::string_view name(ev->name);  // NUL-padded
                    if (is_record_name(name)) reports.push_back({last, name, ev->mask});
                    continue;
                }
                last_wd = -1;
                auto it = watches_.find(ev->wd);
                if (it == watches_.end()) continue;
                auto f = it->second.lock();
                if (!f) {
                    // Its folder left the cache while being scanned.
                    ::inotify_rm_watch(inotify_fd_.get(), ev->wd);
                    watches_.erase(it);
                    continue;
                }
                if (ends_watch) {
                    if (ev->mask & IN_IGNORED) {
                        watches_.erase(it);
                        f->wd = -1;
                    }
                    mark_rescan(*f);
                    continue;
                }
                last_wd = ev->wd;
                last = f.get();
                alive.push_back(std::move(f));
                if (ev->len == 0) continue;
                const std::string_view name(ev->name);
                if (is_record_name(name)) reports.push_back({last, name, ev->mask});
            }
        }
        std::unique_lock<std::mutex> pl;
        Folder* locked = nullptr;
        for (const Report& r : reports) {
            if (r.folder != locked) {
                pl = std::unique_lock(r.folder->pending_mutex);
                locked = r.folder;
            }
            Folder& f = *r.folder;
            if (f.rescan) continue;
            if (f.dirty.size() >= kMaxDirty) {
                f.dirty.clear();
                f.rescan = true;
                continue;
            }
            f.dirty[std::string(r.name)] |= r.mask;
        }
    }
}

}  // namespace tv::data_platform
