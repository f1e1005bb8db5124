#include "workspace/flag_index.hpp"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "common/fs.hpp"
#include "common/text.hpp"
#include "common/unique_fd.hpp"
#include "workspace/dir_reader.hpp"
#include "workspace/opened_listing.hpp"

namespace tv::workspace {

namespace stdfs = std::filesystem;

// One inotify instance watching every folder of a snapshot. A new one is made for each
// snapshot, so watches of folders that went away never pile up.
class FlagIndex::Watches {
  public:
    Watches() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), ok_(fd_.valid()) {}
    Watches(const Watches&) = delete;
    Watches& operator=(const Watches&) = delete;

    // Watches a folder before it is read, so a change made after the read is reported. Once a
    // watch cannot be added (the limit), the whole snapshot counts as unwatched.
    void add(const stdfs::path& folder) {
        if (!ok_) return;
        constexpr std::uint32_t kMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                        IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF |
                                        IN_DONT_FOLLOW | IN_ONLYDIR;
        if (::inotify_add_watch(fd_.get(), folder.c_str(), kMask) < 0) ok_ = false;
    }
    bool ok() const { return ok_; }

    // Reads what was reported since the last call: true when a folder appeared, went or was
    // renamed, a meta file changed, or the queue overflowed.
    bool changed() {
        if (!ok_) return false;
        bool relevant = false;
        alignas(inotify_event) char buffer[16384];
        for (;;) {
            const ssize_t n = ::read(fd_.get(), buffer, sizeof buffer);
            if (n <= 0) break;  // EAGAIN: nothing more for now
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
                const std::string_view name = e->len ? std::string_view(e->name) : "";
                if ((e->mask & (IN_Q_OVERFLOW | IN_DELETE_SELF | IN_MOVE_SELF | IN_ISDIR)) ||
                    name == kMetaFileName)
                    relevant = true;
            }
        }
        return relevant;
    }

  private:
    UniqueFd fd_;
    bool ok_;
};

namespace {

struct Inherited {
    bool is_public = false;
    bool shared = false;
    // A segment holding "\" fails every permission test below it.
    bool valid = true;
};

template <typename Folder, typename Watch>
void walk_folder(const stdfs::path& folder, const std::string& teacher,
                 const std::string& full_path, int levels_left, Inherited inherited,
                 std::vector<Folder>& out, Watch& watch) {
    if (levels_left <= 0) return;
    DirReader dir(folder);
    const bool first_level = levels_left == kDefaultMaxDepth;
    for (const DirName& n : dir.names()) {
        if (n.is_link || !n.is_dir) continue;
        // Never listed, so never walked: hidden folders and the answer stores.
        if (text::starts_with(n.name, ".") || (first_level && is_answer_store(n.name))) continue;
        // Watched before its meta file is read: a change after the read is reported.
        watch(folder / n.name);
        const auto meta_text = dir.read(n.name + "/" + kMetaFileName);
        auto parsed = meta_text ? json::try_parse(*meta_text) : std::nullopt;
        Json meta = parsed && parsed->is_object() ? std::move(*parsed) : Json::object();
        Inherited here = inherited;
        here.is_public = here.is_public || json::truthy_at(meta, "public");
        here.shared = here.shared || json::truthy_at(meta, "allowOtherTeachers");
        here.valid = here.valid && n.name.find('\\') == std::string::npos;
        std::string sub_path = full_path + "/" + n.name;
        if (here.valid && (here.is_public || here.shared)) {
            // Only folders some list can show are kept.
            Folder f;
            f.teacher = teacher;
            f.name = n.name;
            f.path = sub_path;
            f.is_public = here.is_public;
            f.shared = here.shared;
            f.meta = std::move(meta);
            out.push_back(std::move(f));
        }
        walk_folder(folder / n.name, teacher, sub_path, levels_left - 1, here, out, watch);
    }
}

}  // namespace

FlagIndex::FlagIndex(Paths paths, Options options, const Clock& clock)
    : paths_(std::move(paths)), options_(options), clock_(clock) {
    if (options_.background)
        worker_ = std::make_unique<PeriodicWorker>(options_.refresh, [this] { background_pass(); });
}

FlagIndex::~FlagIndex() {
    worker_.reset();
}

bool FlagIndex::fresh_locked() const {
    if (!snapshot_ || snapshot_->generation != generation_) return false;
    const auto age = clock_.steady_now() - snapshot_->built_at;
    return age < (snapshot_->watched ? options_.watched_max_age : options_.max_age);
}

std::shared_ptr<const FlagIndex::Snapshot> FlagIndex::rebuild() {
    auto snapshot = std::make_shared<Snapshot>();
    {
        std::lock_guard lock(mutex_);
        snapshot->generation = generation_;
    }
    // Stamped before the walk: a change made during it is not hidden for a whole max_age.
    snapshot->built_at = clock_.steady_now();
    auto watches = options_.watch ? std::make_unique<Watches>() : nullptr;
    auto watch = [&watches](const stdfs::path& folder) {
        if (watches) watches->add(folder);
    };
    const stdfs::path root = paths_.template_folder();
    std::error_code ec;
    if (stdfs::exists(root, ec)) {
        watch(root);
        for (const auto& entry : stdfs::directory_iterator(root)) {
            const std::string teacher = fs::to_utf8(entry.path().filename());
            if (!entry.is_directory(ec) || !fs::is_plain_name(teacher)) continue;
            watch(entry.path());
            walk_folder(entry.path(), teacher, teacher, kDefaultMaxDepth, Inherited{},
                        snapshot->folders, watch);
        }
    }
    snapshot->watched = watches && watches->ok();
    watches_ = std::move(watches);
    std::lock_guard lock(mutex_);
    snapshot_ = snapshot;
    used_ = false;
    ++builds_;
    return snapshot;
}

std::shared_ptr<const FlagIndex::Snapshot> FlagIndex::current() {
    {
        std::lock_guard lock(mutex_);
        used_ = true;
        if (fresh_locked()) return snapshot_;
    }
    std::lock_guard build(build_mutex_);
    {
        // Another reader may have built it while this one waited.
        std::lock_guard lock(mutex_);
        used_ = true;
        if (fresh_locked()) return snapshot_;
    }
    return rebuild();
}

void FlagIndex::background_pass() {
    std::unique_lock build(build_mutex_, std::try_to_lock);
    if (!build.owns_lock()) return;  // a reader is building right now
    bool watched = false;
    bool used = false;
    {
        std::lock_guard lock(mutex_);
        if (!snapshot_) return;  // nothing asked for yet
        watched = snapshot_->watched;
        used = used_;
    }
    // Watched: rebuild only for a reported change. Unwatched: while lists are asked for.
    if (watched ? watches_->changed() : used) rebuild();
}

Json FlagIndex::folders(Permission type, const std::optional<std::string>& teacher_filter) {
    const auto snapshot = current();
    Json out = Json::array();
    for (const Folder& f : snapshot->folders) {
        if (!(type == Permission::Public ? f.is_public : f.shared)) continue;
        if (teacher_filter && *teacher_filter != f.teacher) continue;
        Json record = Json::object();
        record["teacher"] = f.teacher;
        record["folderName"] = f.name;
        record["path"] = f.path;
        record["meta"] = f.meta;
        out.push_back(std::move(record));
    }
    return out;
}

void FlagIndex::invalidate() {
    std::lock_guard lock(mutex_);
    ++generation_;
}

std::uint64_t FlagIndex::builds() const {
    std::lock_guard lock(mutex_);
    return builds_;
}

bool FlagIndex::watched() const {
    std::lock_guard lock(mutex_);
    return snapshot_ && snapshot_->watched;
}

}  // namespace tv::workspace
