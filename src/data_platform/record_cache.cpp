#include "data_platform/record_cache.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/json.hpp"

namespace tv::data_platform {
namespace {

struct DirCloser {
    void operator()(DIR* d) const {
        if (d) ::closedir(d);
    }
};

// File times move in clock ticks, so a file rewritten in the same tick with the same size
// looks unchanged: files younger than this are read again at every scan.
constexpr std::int64_t kSettleNs = 20'000'000;
// How often every file of a folder is looked at, for edits that keep the inode.
constexpr std::int64_t kFullCheckNs = 10'000'000'000;

std::int64_t ns_of(const timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

std::int64_t now_ns() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return ns_of(ts);
}

std::optional<std::string> read_at(int dirfd, const std::string& name) {
    const int fd = ::openat(dirfd, name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string data;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        data.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return data;
}

std::shared_ptr<const CachedRecord> make_record(const std::string& name, Json parsed);

std::shared_ptr<const CachedRecord> parse_record(const std::string& name, const std::string& text) {
    auto parsed = json::try_parse(text);
    if (!parsed || !parsed->is_object()) return nullptr;
    return make_record(name, std::move(*parsed));
}

std::shared_ptr<const CachedRecord> make_record(const std::string& name, Json parsed_value) {
    auto* parsed = &parsed_value;
    auto record = std::make_shared<CachedRecord>();
    record->name = name;
    (*parsed)["_filename"] = name;
    record->json = json::dump(*parsed, -1);
    if (auto it = parsed->find("_server_timestamp"); it != parsed->end() && it->is_string())
        record->sort_key = it->get<std::string>();
    if (auto it = parsed->find("student_id"); it != parsed->end() && it->is_string()) {
        record->student_is_text = true;
        record->student_id = it->get<std::string>();
    }
    return record;
}

// make_record's result for a record as this process wrote it, without copying the record:
// its compact form with `_filename` added at the end.
std::shared_ptr<const CachedRecord> record_as_written(const std::string& name, const Json& record) {
    if (!record.is_object() || record.empty() || record.contains("_filename"))
        return make_record(name, record);
    auto out = std::make_shared<CachedRecord>();
    out->name = name;
    out->json = json::dump(record, -1);
    out->json.pop_back();  // the closing brace
    out->json += ",\"_filename\":";
    out->json += json::dump(Json(name), -1);
    out->json += '}';
    if (auto it = record.find("_server_timestamp"); it != record.end() && it->is_string())
        out->sort_key = it->get<std::string>();
    if (auto it = record.find("student_id"); it != record.end() && it->is_string()) {
        out->student_is_text = true;
        out->student_id = it->get<std::string>();
    }
    return out;
}

std::size_t weight(const CachedRecord& r) {
    return r.json.size() + r.sort_key.size() + r.student_id.size() + r.name.size() + 128;
}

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

bool is_record_name(std::string_view name) {
    return name.size() >= 5 && name.substr(name.size() - 5) == ".json";
}

}  // namespace

RecordCache::RecordCache(std::size_t budget_bytes)
    : budget_(budget_bytes), inotify_fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

RecordCache::~RecordCache() {
    if (inotify_fd_ >= 0) ::close(inotify_fd_);
}

std::shared_ptr<RecordCache::Folder> RecordCache::folder_for(const std::string& key) {
    std::lock_guard lock(lock_);
    auto& f = folders_[key];
    if (!f) f = std::make_shared<Folder>();
    f->listed = true;
    if (auto it = lru_pos_.find(key); it != lru_pos_.end()) lru_.erase(it->second);
    lru_.push_front(key);
    lru_pos_[key] = lru_.begin();
    return f;
}

void RecordCache::account(const std::string& key, std::size_t bytes) {
    std::lock_guard lock(lock_);
    auto& current = folder_bytes_[key];
    total_bytes_ = total_bytes_ - current + bytes;
    current = bytes;
    // Evict whole folders, oldest first, but never the one just used.
    while (total_bytes_ > budget_ && lru_.size() > 1) {
        const std::string victim = lru_.back();
        if (victim == key) break;
        lru_.pop_back();
        lru_pos_.erase(victim);
        total_bytes_ -= folder_bytes_[victim];
        folder_bytes_.erase(victim);
        drop_locked(victim);
    }
}

void RecordCache::drop_locked(const std::string& key) {
    auto it = folders_.find(key);
    if (it == folders_.end()) return;
    Folder& folder = *it->second;
    unwatch_locked(folder);
    {
        std::lock_guard pl(folder.pending_mutex);
        pending_bytes_ -= folder.pending_bytes;
        folder.pending_bytes = 0;
        folder.pending.clear();
    }
    folders_.erase(it);
}

std::vector<std::pair<std::string, RecordCache::FileState>> RecordCache::take_pending(
    Folder& folder) {
    std::vector<std::pair<std::string, FileState>> taken;
    std::lock_guard lock(lock_);
    std::lock_guard pl(folder.pending_mutex);
    taken.swap(folder.pending);
    pending_bytes_ -= folder.pending_bytes;
    folder.pending_bytes = 0;
    return taken;
}

void RecordCache::note_written(const std::filesystem::path& folder_path, const std::string& name,
                               const struct ::stat& st, const Json& record) {
    // Counted at the size written, which the compact form never exceeds.
    const std::size_t bytes = static_cast<std::size_t>(st.st_size) + name.size() + 128;
    std::string key = folder_path.string();
    std::shared_ptr<Folder> folder;
    {
        // Room is taken before any work, so a full waiting list costs the writer only this.
        std::lock_guard lock(lock_);
        auto& f = folders_[key];
        // All waiting records stay within the budget; those of a folder nobody has listed
        // yet within a small share of it each.
        bool fits = pending_bytes_ + bytes <= budget_;
        if (fits && f && !f->listed) {
            std::lock_guard pl(f->pending_mutex);
            fits = f->pending_bytes + bytes <= budget_ / 64;
        } else if (fits && !f) {
            fits = bytes <= budget_ / 64;
        }
        if (!fits) {
            if (!f) folders_.erase(key);
            return;  // the scan reads it from disk
        }
        if (!f) {
            // Not listed yet: first in line for eviction, which costs its waiting records only.
            f = std::make_shared<Folder>();
            lru_.push_back(key);
            lru_pos_[key] = std::prev(lru_.end());
        }
        folder = f;
        pending_bytes_ += bytes;
    }
    FileState state;
    state.size = static_cast<std::uint64_t>(st.st_size);
    state.mtime_ns = ns_of(st.st_mtim);
    state.inode = static_cast<std::uint64_t>(st.st_ino);
    state.ours = true;
    state.record = record_as_written(name, record);
    std::lock_guard lock(lock_);
    auto it = folders_.find(key);
    if (it == folders_.end() || it->second != folder) {
        pending_bytes_ -= bytes;  // evicted meanwhile
        return;
    }
    std::lock_guard pl(folder->pending_mutex);
    folder->pending.emplace_back(name, std::move(state));
    folder->pending_bytes += bytes;
}

RecordList RecordCache::sorted_records(const std::filesystem::path& folder_path) {
    const std::string key = folder_path.string();
    const std::int64_t arrival = now_ns();
    auto folder = folder_for(key);
    std::lock_guard scan_lock(folder->mutex);
    // Several pages polling one task at once: a scan that began after this request arrived
    // saw everything this request could, so its result is taken as it is.
    if (folder->sorted && folder->last_scan_start_ns >= arrival) return folder->sorted;
    folder->last_scan_start_ns = now_ns();
    drain_events();
    // A name already known was read by a scan, which stays the truth.
    for (auto& [name, state] : take_pending(*folder))
        folder->files.try_emplace(std::move(name), std::move(state));
    if (inotify_fd_ < 0) return scan(key, *folder, folder_path, false);

    // The folder at this path is still the one watched (a folder above it can be renamed).
    struct stat dst {};
    const bool same_dir = ::stat(folder_path.c_str(), &dst) == 0 && folder->sorted &&
                          folder->dir_inode == dst.st_ino && folder->dir_dev == dst.st_dev;
    bool rescan = false;
    {
        std::lock_guard lock(folder->pending_mutex);
        rescan = folder->rescan;
    }
    if (same_dir && !rescan && watched(*folder)) {
        if (apply_reports(*folder, folder_path)) {
            account(key, folder->bytes);
            return folder->sorted;
        }
        rescan = true;
    }
    // The watch comes first, so nothing that happens during the scan goes unreported.
    if (!same_dir || !watched(*folder)) watch(folder, folder_path);
    {
        std::lock_guard lock(folder->pending_mutex);
        folder->dirty.clear();
        folder->rescan = false;
    }
    return scan(key, *folder, folder_path, rescan);
}

bool RecordCache::watchable(const std::filesystem::path& folder) const {
    return inotify_fd_ >= 0 && is_local_file_system(folder);
}

bool RecordCache::watched(const Folder& folder) const {
    std::lock_guard lock(lock_);
    return folder.wd >= 0;
}

void RecordCache::unwatch_locked(Folder& folder) {
    if (folder.wd < 0) return;
    ::inotify_rm_watch(inotify_fd_, folder.wd);
    watches_.erase(folder.wd);
    folder.wd = -1;
}

bool RecordCache::watch(const std::shared_ptr<Folder>& folder, const std::filesystem::path& path) {
    std::lock_guard lock(lock_);
    unwatch_locked(*folder);
    if (!is_local_file_system(path)) return false;
    const int wd = ::inotify_add_watch(inotify_fd_, path.c_str(), kWatchMask);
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
    if (inotify_fd_ < 0) return;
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
        const ssize_t n = ::read(inotify_fd_, buf, sizeof buf);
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
                    ::inotify_rm_watch(inotify_fd_, ev->wd);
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

bool RecordCache::apply_reports(Folder& folder, const std::filesystem::path& path) {
    std::unordered_map<std::string, std::uint32_t> dirty;
    {
        std::lock_guard lock(folder.pending_mutex);
        dirty.swap(folder.dirty);
    }
    if (dirty.empty()) return true;
    const int dirfd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirfd < 0) return false;
    std::vector<const CachedRecord*> dropped;
    std::vector<Placed> added;
    for (auto& [name, mask] : dirty) {
        auto it = folder.files.find(name);
        // A record this process linked under its name (the link also counts as a change of
        // the file's attributes): known whole, nothing to read.
        if (it != folder.files.end() && it->second.ours && it->second.seq == 0 &&
            (mask & ~static_cast<std::uint32_t>(IN_CREATE | IN_ATTRIB)) == 0) {
            FileState& state = it->second;
            state.seq = ++folder.next_seq;
            if (state.record) {
                added.push_back({state.record, state.seq});
                folder.bytes += weight(*state.record);
            }
            continue;
        }
        struct stat st {};
        if (::fstatat(dirfd, name.c_str(), &st, 0) != 0 || !S_ISREG(st.st_mode)) {
            if (it != folder.files.end()) {
                if (it->second.record && it->second.seq != 0) {
                    dropped.push_back(it->second.record.get());
                    folder.bytes -= weight(*it->second.record);
                }
                folder.files.erase(it);
            }
            continue;
        }
        if (it == folder.files.end()) it = folder.files.emplace(name, FileState{}).first;
        FileState& state = it->second;
        std::shared_ptr<const CachedRecord> record;
        if (auto text = read_at(dirfd, name)) record = parse_record(name, *text);
        const bool listed = state.seq != 0;
        const bool same = listed && (state.record && record ? state.record->json == record->json
                                                            : state.record == record);
        state.size = static_cast<std::uint64_t>(st.st_size);
        state.mtime_ns = ns_of(st.st_mtim);
        state.inode = static_cast<std::uint64_t>(st.st_ino);
        state.ours = false;
        if (same) continue;
        if (listed && state.record) {
            dropped.push_back(state.record.get());
            folder.bytes -= weight(*state.record);
        }
        if (!listed) state.seq = ++folder.next_seq;
        state.record = std::move(record);
        if (state.record) {
            added.push_back({state.record, state.seq});
            folder.bytes += weight(*state.record);
        }
    }
    ::close(dirfd);
    if (dropped.empty() && added.empty()) return true;
    // The listing has moved on from the last scan's, so the next scan sorts afresh.
    folder.order.clear();
    std::sort(added.begin(), added.end(), placed_before);
    folder.sorted = folder.sorted->merged(dropped, std::move(added));
    return true;
}

RecordList RecordCache::scan(const std::string& key, Folder& folder,
                             const std::filesystem::path& folder_path, bool force_full_check) {
    std::unique_ptr<DIR, DirCloser> dir(::opendir(folder_path.c_str()));
    if (!dir) {
        folder.files.clear();
        folder.order.clear();
        folder.sorted = RecordSeq::from_sorted({});
        folder.bytes = 0;
        account(key, 0);
        return folder.sorted;
    }
    const int dirfd = ::dirfd(dir.get());
    const std::int64_t now = now_ns();
    // A folder whose own times have not moved gained, lost and renamed nothing: its list
    // stands until the periodic full check.
    struct stat dst {};
    if (::fstat(dirfd, &dst) != 0) return folder.sorted ? folder.sorted : RecordList{};
    const std::int64_t dir_mtime = ns_of(dst.st_mtim);
    const std::int64_t dir_ctime = ns_of(dst.st_ctim);
    if (!force_full_check && folder.sorted && folder.dir_mtime_ns == dir_mtime &&
        folder.dir_ctime_ns == dir_ctime && folder.dir_inode == dst.st_ino &&
        dir_mtime < now - kSettleNs && folder.young_files == 0 &&
        now - folder.last_full_check_ns < kFullCheckNs)
        return folder.sorted;
    folder.dir_mtime_ns = dir_mtime;
    folder.dir_ctime_ns = dir_ctime;
    folder.dir_inode = dst.st_ino;
    folder.dir_dev = dst.st_dev;
    // Names and inode numbers come with the listing itself. A file is looked at (stat) when
    // it is new, has another inode, was young at the last look, or the folder is due for
    // its periodic full check, which catches files edited in place.
    const bool full_check = force_full_check || now - folder.last_full_check_ns >= kFullCheckNs;
    if (full_check) folder.last_full_check_ns = now;
    const std::uint64_t generation = ++folder.generation;
    bool changed = false;
    std::vector<std::uint64_t> order;
    order.reserve(folder.order.size());
    std::vector<FileState*> listed;
    listed.reserve(folder.order.size());
    while (const dirent* e = ::readdir(dir.get())) {
        const std::size_t len = std::strlen(e->d_name);
        if (len < 5 || std::memcmp(e->d_name + len - 5, ".json", 5) != 0) continue;
        if (e->d_type != DT_REG && e->d_type != DT_UNKNOWN && e->d_type != DT_LNK) continue;
        const std::string_view entry_name(e->d_name, len);
        auto it = folder.files.find(entry_name);
        const bool inserted = it == folder.files.end();
        if (inserted) it = folder.files.emplace(std::string(entry_name), FileState{}).first;
        FileState& state = it->second;
        const bool same_inode = !inserted && state.inode == e->d_ino;
        const bool young = state.mtime_ns >= now - kSettleNs && !state.ours;
        if (inserted || !same_inode || young || full_check || e->d_type != DT_REG) {
            struct stat st {};
            if (::fstatat(dirfd, e->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode)) {
                if (state.record) changed = true;
                folder.files.erase(it);
                continue;
            }
            const std::int64_t mtime = ns_of(st.st_mtim);
            const bool unchanged =
                !inserted && state.size == static_cast<std::uint64_t>(st.st_size) &&
                state.mtime_ns == mtime && state.inode == static_cast<std::uint64_t>(st.st_ino) &&
                mtime < now - kSettleNs;
            if (!unchanged) {
                std::shared_ptr<const CachedRecord> record;
                if (auto text = read_at(dirfd, e->d_name)) record = parse_record(it->first, *text);
                const bool same = state.record && record ? state.record->json == record->json
                                                         : state.record == record;
                if (!same) {
                    state.record = std::move(record);
                    changed = true;
                }
                state.size = static_cast<std::uint64_t>(st.st_size);
                state.mtime_ns = mtime;
                state.inode = static_cast<std::uint64_t>(st.st_ino);
            }
        }
        state.generation = generation;
        state.seq = listed.size() + 1;
        order.push_back(state.inode);
        listed.push_back(&state);
    }
    // Files gone since the last scan.
    std::size_t bytes = 0;
    folder.young_files = 0;
    for (auto it = folder.files.begin(); it != folder.files.end();) {
        if (it->second.generation != generation) {
            if (it->second.record) changed = true;
            it = folder.files.erase(it);
        } else {
            if (it->second.record) bytes += weight(*it->second.record);
            if (it->second.mtime_ns >= now - kSettleNs && !it->second.ours) ++folder.young_files;
            ++it;
        }
    }
    if (order != folder.order) changed = true;
    folder.next_seq = listed.size();
    if (changed || !folder.sorted) {
        std::vector<Placed> placed;
        placed.reserve(listed.size());
        for (const FileState* state : listed)
            if (state->record) placed.push_back({state->record, state->seq});
        std::sort(placed.begin(), placed.end(), placed_before);
        folder.sorted = RecordSeq::from_sorted(std::move(placed));
        folder.order = std::move(order);
    }
    folder.bytes = bytes;
    account(key, bytes);
    return folder.sorted;
}

std::size_t RecordCache::cached_bytes() const {
    std::lock_guard lock(lock_);
    return total_bytes_;
}

std::size_t RecordCache::pending_bytes() const {
    std::lock_guard lock(lock_);
    return pending_bytes_;
}

std::size_t RecordCache::cached_folders() const {
    std::lock_guard lock(lock_);
    return folders_.size();
}

}  // namespace tv::data_platform
