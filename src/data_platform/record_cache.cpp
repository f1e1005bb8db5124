// The record cache's front: which folder a request is about, and whether its watch's reports
// suffice or the folder must be scanned. The budget, the watch and the scan have files of
// their own (record_cache_budget, _watch, _scan).
#include "data_platform/record_cache.hpp"

#include <sys/stat.h>

#include "data_platform/record_reading.hpp"

namespace tv::data_platform {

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

RecordList RecordCache::sorted_records(const std::filesystem::path& folder_path) {
    const std::string key = folder_path.string();
    const std::uint64_t arrival = ++steps_;
    auto folder = folder_for(key);
    std::lock_guard scan_lock(folder->mutex);
    // Several pages polling one task at once: a scan that began after this request arrived
    // saw everything this request could, so its result is taken as it is.
    if (folder->sorted && folder->last_scan_start > arrival) return folder->sorted;
    folder->last_scan_start = ++steps_;
    drain_events();
    // A name already known was read by a scan, which stays the truth.
    for (auto& [name, state] : take_pending(*folder))
        folder->files.try_emplace(std::move(name), std::move(state));
    if (!inotify_fd_) return scan(key, *folder, folder_path, false);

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

}  // namespace tv::data_platform
