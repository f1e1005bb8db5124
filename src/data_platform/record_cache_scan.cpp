// The record cache's look at a folder: the names the watch reported, or a scan of the whole
// listing when there is no watch to trust.
#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "common/unique_fd.hpp"
#include "data_platform/record_cache.hpp"
#include "data_platform/record_reading.hpp"

namespace tv::data_platform {
namespace {

// Closing the DIR also closes the descriptor that dirfd() hands out for it, so scan must not close
// that descriptor itself.
struct DirCloser {
    void operator()(DIR* d) const {
        if (d) ::closedir(d);
    }
};

// How often every file of a folder is looked at, for edits that keep the inode.
constexpr std::int64_t kFullCheckNs = 10'000'000'000;

}  // namespace

// Brings the list up to date from the names drain_events noted, reading only those files. A scan
// must have set folder.sorted first, since merged is called on it. Only the dirty names are
// guarded by a lock here; files, sorted and bytes are not, so calls for one folder must not
// overlap. On false the names are already taken, and only a scan can find those changes again.
bool RecordCache::apply_reports(Folder& folder, const std::filesystem::path& path) {
    std::unordered_map<std::string, std::uint32_t> dirty;
    {
        // The swap empties the set in one step and frees the lock before any file is read; names
        // reported from then on wait for the next call.
        std::lock_guard lock(folder.pending_mutex);
        dirty.swap(folder.dirty);
    }
    if (dirty.empty()) return true;
    const UniqueFd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return false;
    const int dirfd = dir.get();
    std::vector<const CachedRecord*> dropped;
    std::vector<Placed> added;
    for (auto& [name, mask] : dirty) {
        auto it = folder.files.find(name);
        // A record this process linked under its name (the link also counts as a change of
        // the file's attributes): known whole, nothing to read.
        if (it != folder.files.end() && it->second.ours && it->second.seq == 0 &&
            (mask & ~static_cast<std::uint32_t>(IN_CREATE | IN_ATTRIB)) == 0) {
            FileState& state = it->second;
            state.seq = ++folder.next_seq;
            if (state.record) {
                added.push_back({state.record, state.seq});
                folder.bytes += weight(*state.record);
            }
            continue;
        }
        struct stat st {};
        if (::fstatat(dirfd, name.c_str(), &st, 0) != 0 || !S_ISREG(st.st_mode)) {
            if (it != folder.files.end()) {
                // An entry with seq 0 was never put in the sorted list or counted in bytes, so
                // there is nothing to take back for it.
                if (it->second.record && it->second.seq != 0) {
                    // The bare pointer outlives the erase below because folder.sorted still holds
                    // the record until merged has built its successor.
                    dropped.push_back(it->second.record.get());
                    folder.bytes -= weight(*it->second.record);
                }
                folder.files.erase(it);
            }
            continue;
        }
        if (it == folder.files.end()) it = folder.files.emplace(name, FileState{}).first;
        FileState& state = it->second;
        std::shared_ptr<const CachedRecord> record;
        if (auto text = read_at(dirfd, name)) record = parse_record(name, *text);
        const bool listed = state.seq != 0;
        // Two records are compared by their text. Otherwise the pointers are compared, which match
        // only when both are null: a file that gave no record before and gives none now.
        const bool same = listed && (state.record && record ? state.record->json == record->json
                                                            : state.record == record);
        state.size = static_cast<std::uint64_t>(st.st_size);
        state.mtime_ns = ns_of(st.st_mtim);
        state.inode = static_cast<std::uint64_t>(st.st_ino);
        state.ours = false;
        if (same) continue;
        if (listed && state.record) {
            dropped.push_back(state.record.get());
            folder.bytes -= weight(*state.record);
        }
        // A file already listed keeps its seq, so an edit does not move it among records with
        // equal stamps; a new one goes behind them.
        if (!listed) state.seq = ++folder.next_seq;
        state.record = std::move(record);
        if (state.record) {
            added.push_back({state.record, state.seq});
            folder.bytes += weight(*state.record);
        }
    }
    if (dropped.empty() && added.empty()) return true;
    // The listing has moved on from the last scan's, so the next scan sorts afresh.
    folder.order.clear();
    // The names came out of an unordered map, and merged relies on added being in placed_before
    // order.
    std::sort(added.begin(), added.end(), placed_before);
    folder.sorted = folder.sorted->merged(dropped, std::move(added));
    return true;
}

// Matches folder.files to the directory and returns the sorted list. The same list object comes
// back when nothing changed.
RecordList RecordCache::scan(const std::string& key, Folder& folder,
                             const std::filesystem::path& folder_path, bool force_full_check) {
    std::unique_ptr<DIR, DirCloser> dir(::opendir(folder_path.c_str()));
    // A folder that cannot be opened counts as empty: its entries go, its bytes are given back to
    // the budget, and the caller still gets a list, not null.
    if (!dir) {
        folder.files.clear();
        folder.order.clear();
        folder.sorted = RecordSeq::from_sorted({});
        folder.bytes = 0;
        account(key, 0);
        return folder.sorted;
    }
    const int dirfd = ::dirfd(dir.get());
    const std::int64_t now = now_ns(clock_);
    // A folder whose own times have not moved gained, lost and renamed nothing: its list
    // stands until the periodic full check.
    struct stat dst {};
    if (::fstat(dirfd, &dst) != 0) return folder.sorted ? folder.sorted : RecordList{};
    const std::int64_t dir_mtime = ns_of(dst.st_mtim);
    const std::int64_t dir_ctime = ns_of(dst.st_ctim);
    // Matching times are trusted only once they have settled. A folder changed 15 ms ago fails the
    // 20 ms test and is read again, as a second change in the same clock tick would show the same
    // time. Young files also force a look, because rewriting a file in place does not move its
    // folder's times.
    if (!force_full_check && folder.sorted && folder.dir_mtime_ns == dir_mtime &&
        folder.dir_ctime_ns == dir_ctime && folder.dir_inode == dst.st_ino &&
        dir_mtime < now - kSettleNs && folder.young_files == 0 &&
        now - folder.last_full_check_ns < kFullCheckNs)
        return folder.sorted;
    // These were taken before the listing is read, so a name added during the reading gives the
    // folder newer times than those kept here, and the next scan looks again.
    folder.dir_mtime_ns = dir_mtime;
    folder.dir_ctime_ns = dir_ctime;
    folder.dir_inode = dst.st_ino;
    folder.dir_dev = dst.st_dev;
    // Names and inode numbers come with the listing itself. A file is looked at (stat) when
    // it is new, has another inode, was young at the last look, or the folder is due for
    // its periodic full check, which catches files edited in place.
    const bool full_check = force_full_check || now - folder.last_full_check_ns >= kFullCheckNs;
    if (full_check) folder.last_full_check_ns = now;
    // Each entry met below gets this number; those left with an older one are gone from the
    // folder.
    const std::uint64_t generation = ++folder.generation;
    bool changed = false;
    std::vector<std::uint64_t> order;
    order.reserve(folder.order.size());
    std::vector<FileState*> listed;
    listed.reserve(folder.order.size());
    while (const dirent* e = ::readdir(dir.get())) {
        const std::size_t len = std::strlen(e->d_name);
        if (len < 5 || std::memcmp(e->d_name + len - 5, ".json", 5) != 0) continue;
        // A link or an entry of unknown type is let through here and settled by fstatat below,
        // which follows links.
        if (e->d_type != DT_REG && e->d_type != DT_UNKNOWN && e->d_type != DT_LNK) continue;
        const std::string_view entry_name(e->d_name, len);
        auto it = folder.files.find(entry_name);
        const bool inserted = it == folder.files.end();
        if (inserted) it = folder.files.emplace(std::string(entry_name), FileState{}).first;
        FileState& state = it->second;
        const bool same_inode = !inserted && state.inode == e->d_ino;
        // This is the time kept from the last look, not the present one. Records this process
        // wrote are exempt, as their content is known.
        const bool young = state.mtime_ns >= now - kSettleNs && !state.ours;
        if (inserted || !same_inode || young || full_check || e->d_type != DT_REG) {
            struct stat st {};
            if (::fstatat(dirfd, e->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode)) {
                if (state.record) changed = true;
                folder.files.erase(it);
                continue;
            }
            const std::int64_t mtime = ns_of(st.st_mtim);
            // Equal size, time and inode are not enough for a file under 20 ms old, which is read
            // regardless.
            const bool unchanged =
                !inserted && state.size == static_cast<std::uint64_t>(st.st_size) &&
                state.mtime_ns == mtime && state.inode == static_cast<std::uint64_t>(st.st_ino) &&
                mtime < now - kSettleNs;
            if (!unchanged) {
                std::shared_ptr<const CachedRecord> record;
                if (auto text = read_at(dirfd, e->d_name)) record = parse_record(it->first, *text);
                const bool same = state.record && record ? state.record->json == record->json
                                                         : state.record == record;
                // Equal text keeps the old record object, so a file that was merely touched does
                // not cause the list to be rebuilt.
                if (!same) {
                    state.record = std::move(record);
                    changed = true;
                }
                state.size = static_cast<std::uint64_t>(st.st_size);
                state.mtime_ns = mtime;
                state.inode = static_cast<std::uint64_t>(st.st_ino);
            }
        }
        state.generation = generation;
        // Places count from 1, since 0 means not listed: the third name gets 2 + 1 = 3.
        state.seq = listed.size() + 1;
        order.push_back(state.inode);
        // These pointers are used after more insertions and erasures, so folder.files must keep
        // its entries in place.
        listed.push_back(&state);
    }
    // Files gone since the last scan.
    std::size_t bytes = 0;
    folder.young_files = 0;
    for (auto it = folder.files.begin(); it != folder.files.end();) {
        if (it->second.generation != generation) {
            if (it->second.record) changed = true;
            it = folder.files.erase(it);
        } else {
            // The sum is made afresh from the surviving entries, replacing the running total that
            // apply_reports adjusts.
            if (it->second.record) bytes += weight(*it->second.record);
            if (it->second.mtime_ns >= now - kSettleNs && !it->second.ours) ++folder.young_files;
            ++it;
        }
    }
    // The same records in another listing order still need a new sort, because that order decides
    // between equal stamps.
    if (order != folder.order) changed = true;
    // Reports continue after the scan's places: with 3 files listed, the next new name gets 4.
    folder.next_seq = listed.size();
    if (changed || !folder.sorted) {
        std::vector<Placed> placed;
        placed.reserve(listed.size());
        for (const FileState* state : listed)
            if (state->record) placed.push_back({state->record, state->seq});
        std::sort(placed.begin(), placed.end(), placed_before);
        folder.sorted = RecordSeq::from_sorted(std::move(placed));
        folder.order = std::move(order);
    }
    folder.bytes = bytes;
    // This may evict other folders to make room, but not the one under key.
    account(key, bytes);
    return folder.sorted;
}

}  // namespace tv::data_platform
