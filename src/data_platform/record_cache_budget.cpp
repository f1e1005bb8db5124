// The record cache's budget: the bytes each folder holds, eviction of whole folders least
// recently used, and the records this process wrote waiting for their folder's next scan.
#include "data_platform/record_cache.hpp"
#include "data_platform/record_reading.hpp"

namespace tv::data_platform {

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
