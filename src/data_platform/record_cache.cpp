#include "data_platform/record_cache.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>

#include "common/json.hpp"

namespace tv::data_platform {
namespace {

struct DirCloser {
    void operator()(DIR* d) const {
        if (d) ::closedir(d);
    }
};

struct Listed {
    std::string name;
    std::uint64_t size;
    std::int64_t mtime_ns;
    std::uint64_t inode;
};

// File times move in clock ticks, so a file rewritten in the same tick with the same size
// looks unchanged: files younger than this are read again at every scan.
constexpr std::int64_t kSettleNs = 20'000'000;

std::int64_t now_ns() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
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

std::shared_ptr<const CachedRecord> parse_record(const std::string& name, const std::string& text) {
    auto parsed = json::try_parse(text);
    if (!parsed || !parsed->is_object()) return nullptr;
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

std::size_t weight(const CachedRecord& r) {
    return r.json.size() + r.sort_key.size() + r.student_id.size() + r.name.size() + 128;
}

}  // namespace

RecordCache::RecordCache(std::size_t budget_bytes) : budget_(budget_bytes) {}

std::shared_ptr<RecordCache::Folder> RecordCache::folder_for(const std::string& key) {
    std::lock_guard lock(lock_);
    auto& f = folders_[key];
    if (!f) f = std::make_shared<Folder>();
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
        folders_.erase(victim);
    }
}

RecordList RecordCache::sorted_records(const std::filesystem::path& folder_path) {
    const std::string key = folder_path.string();
    auto folder = folder_for(key);
    std::lock_guard scan(folder->mutex);

    std::unique_ptr<DIR, DirCloser> dir(::opendir(folder_path.c_str()));
    if (!dir) {
        folder->files.clear();
        folder->listing.clear();
        folder->sorted = std::make_shared<const std::vector<std::shared_ptr<const CachedRecord>>>();
        folder->bytes = 0;
        account(key, 0);
        return folder->sorted;
    }
    const int dirfd = ::dirfd(dir.get());
    std::vector<Listed> listed;
    while (const dirent* e = ::readdir(dir.get())) {
        std::string name = e->d_name;
        if (name.size() < 5 || name.compare(name.size() - 5, 5, ".json") != 0) continue;
        struct stat st {};
        if (::fstatat(dirfd, name.c_str(), &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
        listed.push_back(
            {std::move(name), static_cast<std::uint64_t>(st.st_size),
             static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
             static_cast<std::uint64_t>(st.st_ino)});
    }

    const std::int64_t settled_before = now_ns() - kSettleNs;
    bool changed = listed.size() != folder->listing.size();
    std::unordered_map<std::string, FileState> next;
    next.reserve(listed.size());
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < listed.size(); ++i) {
        auto& l = listed[i];
        if (!changed && folder->listing[i] != l.name) changed = true;
        auto old = folder->files.find(l.name);
        FileState state;
        if (old != folder->files.end() && old->second.size == l.size &&
            old->second.mtime_ns == l.mtime_ns && old->second.inode == l.inode &&
            l.mtime_ns < settled_before) {
            state = old->second;
        } else {
            state.size = l.size;
            state.mtime_ns = l.mtime_ns;
            state.inode = l.inode;
            if (auto text = read_at(dirfd, l.name)) state.record = parse_record(l.name, *text);
            const bool same =
                old != folder->files.end() &&
                (old->second.record && state.record ? old->second.record->json == state.record->json
                                                    : old->second.record == state.record);
            if (same)
                state.record = old->second.record;  // keeps the sorted list valid
            else
                changed = true;
        }
        if (state.record) bytes += weight(*state.record);
        next.emplace(l.name, std::move(state));
    }
    if (changed || !folder->sorted) {
        auto sorted = std::make_shared<std::vector<std::shared_ptr<const CachedRecord>>>();
        sorted->reserve(listed.size());
        folder->listing.clear();
        for (const auto& l : listed) {
            folder->listing.push_back(l.name);
            if (const auto& r = next[l.name].record) sorted->push_back(r);
        }
        std::stable_sort(sorted->begin(), sorted->end(),
                         [](const auto& a, const auto& b) { return a->sort_key > b->sort_key; });
        folder->sorted = std::move(sorted);
    }
    folder->files = std::move(next);
    folder->bytes = bytes;
    account(key, bytes);
    return folder->sorted;
}

std::size_t RecordCache::cached_bytes() const {
    std::lock_guard lock(lock_);
    return total_bytes_;
}

std::size_t RecordCache::cached_folders() const {
    std::lock_guard lock(lock_);
    return folders_.size();
}

}  // namespace tv::data_platform
