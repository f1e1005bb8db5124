#pragma once
// Contents of small files recently sent, shared by the answers that send them, so a class
// opening the same page and script at once reads each file from disk once. An entry is
// keyed by the file's identity and change times, so an edited file is never served stale.
#include <sys/stat.h>

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace tv::http {

class FileCache {
  public:
    FileCache(std::size_t budget_bytes, std::size_t max_file_bytes)
        : budget_(budget_bytes), max_file_(max_file_bytes) {}

    std::size_t max_file_bytes() const { return max_file_; }
    // The whole content of the open file fd described by st; null when it cannot be read
    // or is larger than max_file_bytes().
    std::shared_ptr<std::string> content(int fd, const struct ::stat& st);

  private:
    struct Key {
        std::uint64_t dev, ino, size;
        std::int64_t mtime_ns, ctime_ns;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& k) const noexcept {
            std::uint64_t h = k.ino * 0x9E3779B97F4A7C15ull;
            h ^= k.dev + 0x632BE59BD9B4E019ull + (h << 6) + (h >> 2);
            h ^= static_cast<std::uint64_t>(k.mtime_ns) + (h << 6) + (h >> 2);
            return static_cast<std::size_t>(h ^ k.size);
        }
    };
    struct Entry {
        std::shared_ptr<std::string> data;
        std::list<Key>::iterator lru;
    };

    const std::size_t budget_;
    const std::size_t max_file_;
    std::mutex lock_;
    std::unordered_map<Key, Entry, KeyHash> entries_;
    std::list<Key> lru_;  // most recent first
    std::size_t bytes_ = 0;
};

}  // namespace tv::http
