#pragma once
// The public and shared flags of every folder of the courseware tree down to the listing depth,
// kept in memory so that the public and shared folder lists do not walk the whole tree and read
// every meta file on each request (a school of 30 teachers has thousands of folders).
//
// Freshness: the routes that write folders or meta files call invalidate(), and the next list
// is built anew. Changes made by hand (or by anything that does not call invalidate) show once
// the snapshot is older than `max_age`; while lists are being asked for, a background thread
// rebuilds the snapshot every `refresh`, so readers normally never wait for a walk.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/paths.hpp"
#include "common/periodic_worker.hpp"
#include "workspace/courseware.hpp"

namespace tv::workspace {

class FlagIndex {
  public:
    struct Options {
        std::chrono::milliseconds max_age{3000};
        std::chrono::milliseconds refresh{1000};
        bool background = true;  // false: no thread; snapshots age out only
    };

    FlagIndex(Paths paths, Options options);
    explicit FlagIndex(Paths paths) : FlagIndex(std::move(paths), Options{}) {}
    ~FlagIndex();
    FlagIndex(const FlagIndex&) = delete;
    FlagIndex& operator=(const FlagIndex&) = delete;

    // The records get_all_accessible_folders gives for the type, the default depth and the
    // filter, in the same order. Throws std::filesystem errors when the tree cannot be read.
    Json folders(Permission type, const std::optional<std::string>& teacher_filter);

    // Something in the tree changed: the next list is built from the disk.
    void invalidate();

    // How many snapshots have been built so far (for tests and the benchmark).
    std::uint64_t builds() const;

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
        std::chrono::steady_clock::time_point built_at;
    };

    static std::vector<Folder> walk(const Paths& paths);
    bool fresh_locked(std::chrono::milliseconds max_age) const;
    std::shared_ptr<const Snapshot> current();
    std::shared_ptr<const Snapshot> rebuild();  // with build_mutex_ held
    void background_pass();

    Paths paths_;
    Options options_;
    mutable std::mutex mutex_;  // guards the fields below
    std::shared_ptr<const Snapshot> snapshot_;
    std::uint64_t generation_ = 0;
    std::uint64_t builds_ = 0;
    bool used_ = false;                       // read since the last build
    std::mutex build_mutex_;                  // one walk at a time
    std::unique_ptr<PeriodicWorker> worker_;  // last: stops before the rest goes
};

}  // namespace tv::workspace
