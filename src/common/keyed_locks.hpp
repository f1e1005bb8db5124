#pragma once
// One mutex per key (a file path, a teacher), made on first use, so a load-change-save of one
// file never interleaves with another of the same file while different files go in parallel.
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace tv {

class KeyedLocks {
  public:
    // Holds the key's mutex for the life of the returned lock.
    std::unique_lock<std::mutex> lock(const std::string& key) {
        std::shared_ptr<std::mutex> m;
        {
            std::lock_guard guard(map_lock_);
            auto& slot = locks_[key];
            if (!slot) slot = std::make_shared<std::mutex>();
            m = slot;
        }
        // The map never drops an entry, so the mutex outlives every lock taken on it.
        return std::unique_lock<std::mutex>(*m);
    }

  private:
    std::mutex map_lock_;
    std::map<std::string, std::shared_ptr<std::mutex>> locks_;
};

}  // namespace tv
