#pragma once
// The public and shared flags of every folder of the courseware tree down to the listing depth,
// kept in memory so that the public and shared folder lists do not walk the whole tree and read
// every meta file on each request (a school of 30 teachers has thousands of folders; one walk
// costs far more than a request may).
//
// Freshness: the routes that write folders or meta files call invalidate(), and the next list
// is built anew. Changes made by hand (or by anything that does not call invalidate) are seen
// through inotify: every indexed folder is watched, and a background thread rebuilds the
// snapshot once a folder appears, goes or is renamed, or a meta file changes (other files do
// not count). Where folders cannot be watched (the watch limit, a file system without
// inotify), a snapshot counts only for `max_age`, and while lists are being asked for the
// thread rebuilds it every `refresh`, so readers normally never wait for a walk.
//
// Only folders a list can ever show are indexed: the answer stores ("data", "uploads") and
// hidden folders are neither walked nor watched, so students' submissions never cost a rebuild.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.hpp"
#include "common/json.hpp"
#include "common/paths.hpp"
#include "common/periodic_worker.hpp"
#include "workspace/courseware.hpp"

namespace tv::workspace {

class FlagIndex {
  public:
    struct Options {
        std::chrono::milliseconds max_age{3000};  // without watches
        std::chrono::milliseconds refresh{500};   // background pass interval
        bool background = true;                   // false: no thread
        bool watch = true;                        // false: snapshots age out only
        // With watches a snapshot is still rebuilt this often, should a report get lost.
        std::chrono::milliseconds watched_max_age{60000};
    };

    // clock: what snapshots age by.
    FlagIndex(Paths paths, Options options, const Clock& clock = real_clock());
    explicit FlagIndex(Paths paths) : FlagIndex(std::move(paths), Options{}) {}
    ~FlagIndex();
    FlagIndex(const FlagIndex&) = delete;
    FlagIndex& operator=(const FlagIndex&) = delete;

    // The records get_all_accessible_folders gives for the type, the default depth and the
    // filter, in the same order, without the folders that are never browsable (below an answer
    // store, or with a hidden name in their path). Throws std::filesystem errors when the tree
    // cannot be read.
    Json folders(Permission type, const std::optional<std::string>& teacher_filter);

    // Something in the tree changed: the next list is built from the disk.
    void invalidate();

    // How many snapshots have been built so far, and whether the last one is watched (for
    // tests and the benchmark).
    std::uint64_t builds() const;
    bool watched() const;

  private:
    struct Folder {
        std::string teacher;
        std::string name;
        std::string path;  // full folder path
        bool is_public = false;
        bool shared = false;
        Json meta;
    };
    struct Snapshot {
        std::vector<Folder> folders;
        std::uint64_t generation = 0;
        Clock::Steady::time_point built_at;
        bool watched = false;
    };
    class Watches;

    bool fresh_locked() const;
    std::shared_ptr<const Snapshot> current();
    std::shared_ptr<const Snapshot> rebuild();  // with build_mutex_ held
    void background_pass();

    Paths paths_;
    Options options_;
    const Clock& clock_;
    mutable std::mutex mutex_;  // guards the fields below
    std::shared_ptr<const Snapshot> snapshot_;
    std::uint64_t generation_ = 0;
    std::uint64_t builds_ = 0;
    bool used_ = false;       // read since the last build
    std::mutex build_mutex_;  // one walk at a time; guards watches_
    std::unique_ptr<Watches> watches_;
    std::unique_ptr<PeriodicWorker> worker_;  // last: stops before the rest goes
};

}  // namespace tv::workspace
