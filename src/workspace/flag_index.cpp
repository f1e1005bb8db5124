#include "workspace/flag_index.hpp"

#include <system_error>

#include "common/fs.hpp"
#include "common/text.hpp"
#include "workspace/dir_reader.hpp"

namespace tv::workspace {
namespace {

namespace stdfs = std::filesystem;

struct Inherited {
    bool is_public = false;
    bool shared = false;
    // A segment holding "\" fails every permission test below it.
    bool valid = true;
};

template <typename Folder>
void walk_folder(const stdfs::path& folder, const std::string& teacher,
                 const std::string& full_path, int levels_left, Inherited inherited,
                 std::vector<Folder>& out) {
    if (levels_left <= 0) return;
    DirReader dir(folder);
    for (const DirName& n : dir.names()) {
        if (n.is_link || !n.is_dir) continue;
        const auto text = dir.read(n.name + "/" + kMetaFileName);
        auto parsed = text ? json::try_parse(*text) : std::nullopt;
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
        walk_folder(folder / n.name, teacher, sub_path, levels_left - 1, here, out);
    }
}

}  // namespace

FlagIndex::FlagIndex(Paths paths, Options options) : paths_(std::move(paths)), options_(options) {
    if (options_.background)
        worker_ = std::make_unique<PeriodicWorker>(options_.refresh, [this] { background_pass(); });
}

FlagIndex::~FlagIndex() {
    worker_.reset();
}

std::vector<FlagIndex::Folder> FlagIndex::walk(const Paths& paths) {
    std::vector<Folder> out;
    const stdfs::path root = paths.template_folder();
    std::error_code ec;
    if (!stdfs::exists(root, ec)) return out;
    for (const auto& entry : stdfs::directory_iterator(root)) {
        const std::string teacher = fs::to_utf8(entry.path().filename());
        if (!entry.is_directory(ec) || !fs::is_plain_name(teacher)) continue;
        walk_folder(entry.path(), teacher, teacher, kDefaultMaxDepth, Inherited{}, out);
    }
    return out;
}

bool FlagIndex::fresh_locked(std::chrono::milliseconds max_age) const {
    return snapshot_ && snapshot_->generation == generation_ &&
           std::chrono::steady_clock::now() - snapshot_->built_at < max_age;
}

std::shared_ptr<const FlagIndex::Snapshot> FlagIndex::rebuild() {
    auto snapshot = std::make_shared<Snapshot>();
    {
        std::lock_guard lock(mutex_);
        snapshot->generation = generation_;
    }
    // Stamped before the walk: a change made during it is not hidden for a whole max_age.
    snapshot->built_at = std::chrono::steady_clock::now();
    snapshot->folders = walk(paths_);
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
        if (fresh_locked(options_.max_age)) return snapshot_;
    }
    std::lock_guard build(build_mutex_);
    {
        // Another reader may have built it while this one waited.
        std::lock_guard lock(mutex_);
        used_ = true;
        if (fresh_locked(options_.max_age)) return snapshot_;
    }
    return rebuild();
}

void FlagIndex::background_pass() {
    std::unique_lock build(build_mutex_, std::try_to_lock);
    if (!build.owns_lock()) return;  // a reader is building right now
    {
        std::lock_guard lock(mutex_);
        if (!used_ || !snapshot_) return;  // nobody asked since the last build
    }
    rebuild();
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

}  // namespace tv::workspace
