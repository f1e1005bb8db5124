/*
 * Looks up a file's content by identity, size and change times, and reads it from the descriptor
 * on a miss. The lock guards the map, the recency list and the byte count, but is released during
 * the read. Map and list change together, since each entry holds its list position.
 */
#include "http/file_cache.hpp"

#include <unistd.h>

namespace tv::http {
namespace {

std::int64_t ns(const struct timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

}  // namespace

std::shared_ptr<std::string> FileCache::content(int fd, const struct ::stat& st) {
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size > max_file_) return nullptr;
    const Key key{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                  size, ns(st.st_mtim), ns(st.st_ctim)};
    {
        std::lock_guard lock(lock_);
        if (auto it = entries_.find(key); it != entries_.end()) {
            // splice() moves the node without invalidating the iterator stored in the entry.
            lru_.splice(lru_.begin(), lru_, it->second.lru);
            return it->second.data;
        }
    }
    auto data = std::make_shared<std::string>(size, '\0');
    std::uint64_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, data->data() + done, size - done, static_cast<off_t>(done));
        // End of file before size bytes means the file shrank; a partial copy is never cached.
        if (n <= 0) return nullptr;
        done += static_cast<std::uint64_t>(n);
    }
    std::lock_guard lock(lock_);
    if (entries_.count(key)) return data;  // another request read it meanwhile
    lru_.push_front(key);
    entries_.emplace(key, Entry{data, lru_.begin()});
    bytes_ += size;
    // Evicts from the oldest end. A file larger than the whole budget evicts itself too, yet the
    // caller's pointer keeps its content alive.
    while (bytes_ > budget_ && !lru_.empty()) {
        auto victim = entries_.find(lru_.back());
        bytes_ -= victim->second.data->size();
        entries_.erase(victim);
        lru_.pop_back();
    }
    return data;
}

}  // namespace tv::http
