#pragma once
// Parsed submission records of task folders, so a poll re-reads only new or changed files.
// A folder is watched with inotify once listed: later polls look only at the names the
// kernel reported, so a poll costs what changed, not what is there. A folder that cannot
// be watched (no inotify, the watch limit, a network share, the queue overflowed) is
// scanned instead: when its own times have changed, its listing (names and inodes) is
// compared with what is cached, and new, replaced and young files are looked at again;
// every 10 s all files get a stat, for edits made in place. Whole folders are evicted
// least recently used once the cached text exceeds the budget.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <sys/stat.h>

#include "common/clock.hpp"
#include "common/json.hpp"
#include "common/unique_fd.hpp"
#include "data_platform/record_list.hpp"

namespace tv::data_platform {

// The records of one folder in listing order, sorted newest first.
using RecordList = std::shared_ptr<const RecordSeq>;

class RecordCache {
  public:
    // clock: the wall time that file times are compared with.
    explicit RecordCache(std::size_t budget_bytes, const Clock& clock = real_clock());
    ~RecordCache();
    RecordCache(const RecordCache&) = delete;
    RecordCache& operator=(const RecordCache&) = delete;

    // The folder's readable records sorted by `_server_timestamp`, newest first; records
    // with equal keys keep the listing order. Unreadable, unparseable and non-object files
    // are left out. Missing folder: an empty list.
    RecordList sorted_records(const std::filesystem::path& folder);

    // A record this process has just written (by exclusive creation, so nobody else wrote
    // that file): the next scan takes it from here instead of reading it back, also the
    // first scan of a folder nobody has listed yet, so a teacher who opens a busy task sees
    // it at once. Records wait within the budget, those of a folder nobody has listed yet
    // within a sixty-fourth of it; past that the scan reads them from disk. The writer waits
    // for nothing but short locks.
    void note_written(const std::filesystem::path& folder, const std::string& name,
                      const struct ::stat& st, const Json& record);

    std::size_t cached_bytes() const;
    // Written records waiting for their folder's next scan.
    std::size_t pending_bytes() const;
    // Whether this folder would be watched (else every poll lists it).
    bool watchable(const std::filesystem::path& folder) const;
    std::size_t cached_folders() const;

  private:
    struct FileState {
        std::uint64_t size = 0;
        std::int64_t mtime_ns = 0;
        std::uint64_t inode = 0;
        std::uint64_t generation = 0;  // the last scan that listed it
        bool ours = false;             // written by this process: young, yet needs no second look
        std::uint64_t seq = 0;         // place in the listing, for equal stamps; 0: not listed yet
        std::shared_ptr<const CachedRecord> record;  // null: unreadable or not an object
    };
    // Lets a listing's names be looked up without copying them.
    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept {
            return std::hash<std::string_view>{}(s);
        }
    };
    struct Folder {
        std::mutex mutex;  // one scan of a folder at a time
        std::unordered_map<std::string, FileState, NameHash, std::equal_to<>> files;
        RecordList sorted;
        std::uint64_t next_seq = 0;
        std::size_t bytes = 0;
        std::uint64_t dir_dev = 0;
        bool listed = false;               // somebody asked for its records; guarded by lock_
        int wd = -1;                       // the inotify watch; guarded by the cache's lock_
        std::vector<std::uint64_t> order;  // inodes in listing order at the last sort
        std::uint64_t generation = 0;
        std::int64_t last_full_check_ns = 0;
        std::uint64_t last_scan_start = 0;  // of steps_
        // The folder's own times and inode at the last scan, and how many files were still
        // young then.
        std::int64_t dir_mtime_ns = 0;
        std::int64_t dir_ctime_ns = 0;
        std::uint64_t dir_inode = 0;
        std::size_t young_files = 0;
        std::mutex pending_mutex;  // guards the four below, never held while scanning
        std::vector<std::pair<std::string, FileState>> pending;
        std::size_t pending_bytes = 0;  // their weight, also counted in the cache's total
        std::unordered_map<std::string, std::uint32_t> dirty;  // names the kernel reported
        bool rescan = false;                                   // events were lost
    };

    std::shared_ptr<Folder> folder_for(const std::string& key);
    // The records written since the folder's last scan, taken off the waiting list.
    std::vector<std::pair<std::string, FileState>> take_pending(Folder& folder);
    void drop_locked(const std::string& key);
    void account(const std::string& key, std::size_t bytes);
    // Moves the kernel's reports into the folders' dirty names.
    void drain_events();
    // (Re)places the folder's watch; false when it cannot be watched.
    bool watch(const std::shared_ptr<Folder>& folder, const std::filesystem::path& path);
    void unwatch_locked(Folder& folder);
    bool watched(const Folder& folder) const;
    // Looks only at the reported names. False when the folder must be scanned instead.
    bool apply_reports(Folder& folder, const std::filesystem::path& path);
    RecordList scan(const std::string& key, Folder& folder, const std::filesystem::path& path,
                    bool force_full_check);

    const std::size_t budget_;
    const Clock& clock_;
    // Orders request arrivals and scan starts (a count, not a time: two may share a tick).
    std::atomic<std::uint64_t> steps_{0};
    mutable std::mutex lock_;  // guards the maps below and the byte counts
    std::unordered_map<std::string, std::shared_ptr<Folder>> folders_;
    std::unordered_map<std::string, std::size_t> folder_bytes_;
    std::list<std::string> lru_;  // most recent first
    std::unordered_map<std::string, std::list<std::string>::iterator> lru_pos_;
    std::size_t total_bytes_ = 0;
    std::size_t pending_bytes_ = 0;  // all folders' waiting records
    UniqueFd inotify_fd_;
    std::mutex events_mutex_;  // one reader of the inotify queue at a time
    std::unordered_map<int, std::weak_ptr<Folder>> watches_;  // guarded by lock_
};

}  // namespace tv::data_platform
