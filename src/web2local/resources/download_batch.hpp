#pragma once
// Concurrent downloads within one conversion's bounds: a few transfers at a time, one
// deadline for all of them, and caps on the number of files and the bytes they add up to.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "web2local/resources/fetch_port.hpp"
#include "web2local/resources/resource_limits.hpp"

namespace tv::web2local {

class DownloadBudget {
  public:
    explicit DownloadBudget(const ResourceLimits& limits);

    // One more file may be fetched; false once the count cap is reached.
    bool take_slot();
    // Gives a slot back (the file failed and was not kept).
    void return_slot();
    // Adds a body's bytes; false (nothing added) when they would pass the total cap.
    bool add_bytes(std::size_t n);
    // The most one more body may hold now.
    std::size_t room() const;
    // Whole seconds left before the deadline (the fetcher's time-outs are whole seconds);
    // none left marks the deadline as hit.
    std::chrono::seconds seconds_left();
    bool deadline_hit() const { return deadline_hit_; }
    std::chrono::steady_clock::time_point deadline() const { return deadline_; }

    const ResourceLimits& limits() const { return limits_; }
    bool count_cap_hit() const { return count_cap_hit_; }
    bool bytes_cap_hit() const { return bytes_cap_hit_; }
    const char* note_bytes_cap() {
        bytes_cap_hit_ = true;
        return "下载总量已达上限";
    }
    std::size_t bytes_used() const { return bytes_; }

  private:
    ResourceLimits limits_;
    std::chrono::steady_clock::time_point deadline_;
    std::atomic<std::size_t> slots_{0};
    std::atomic<std::size_t> bytes_{0};
    std::atomic<bool> count_cap_hit_{false};
    std::atomic<bool> bytes_cap_hit_{false};
    std::atomic<bool> deadline_hit_{false};
};

// Why a fetch was not made; the fetcher's own failures use the other kinds.
inline constexpr const char* kCountCapText = "资源数量已达上限";
inline constexpr const char* kBytesCapText = "下载总量已达上限";
inline constexpr const char* kDeadlineText = "下载总时限已到";

// Fetches every address, at most limits.parallel at a time; the answers come in the
// order of the addresses. A body counts against the budget only when its status is 200.
std::vector<DownloadAnswer> fetch_batch(const std::vector<std::string>& urls, const Fetch& fetch,
                                        DownloadBudget& budget);

}  // namespace tv::web2local
