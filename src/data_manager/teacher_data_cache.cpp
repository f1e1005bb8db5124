/*
 * Keeps one in-memory entry per teacher and moves it between memory, the data folder and backup
 * files. Reads and updates touch only the entry; saves go through save_now, which copies the entry
 * under data_lock_, and write_copy, which writes that copy under the teacher's own mutex. Version
 * numbers stop an older copy from landing on a newer one, and the modified flag tells the
 * automatic passes what to write. Where both locks are needed together, the write mutex is taken
 * first and data_lock_ second.
 */
#include "data_manager/teacher_data_cache.hpp"

#include <exception>
#include <system_error>
#include <vector>

#include "common/fs.hpp"
#include "common/log.hpp"
#include "common/time.hpp"
#include "data_manager/set_aside.hpp"
#include "data_manager/teacher_data_writer.hpp"

namespace tv::data {
namespace stdfs = std::filesystem;
namespace {

// These strings are both keys of the data object and stems of the file names.
// get_empty_teacher_data and save_teacher_data_to_disk spell out the same two, so a new type has
// to be added there as well.
constexpr const char* kDataTypes[] = {"assignments", "submissions"};

}  // namespace

Json get_empty_teacher_data() {
    Json data = Json::object();
    data["assignments"] = Json::array();
    data["submissions"] = Json::array();
    return data;
}

TeacherDataCache::TeacherDataCache(Paths paths) : paths_(std::move(paths)) {}

void TeacherDataCache::load_teacher_data_to_memory(const std::string& username) {
    std::lock_guard lock(data_lock_);
    load_locked(username);
}

// The caller must hold data_lock_. Because the disk work happens under it, two threads asking for
// the same uncached teacher load the files once, and the second finds the entry.
void TeacherDataCache::load_locked(const std::string& username) {
    if (entries_.count(username)) return;
    const auto dir = get_teacher_data_dir(paths_, username);
    log::line("📂 加载教师数据: " + username + ", 目录: " + fs::to_utf8(dir));
    Entry entry;
    entry.data = get_empty_teacher_data();
    try {
        std::error_code ec;
        if (!stdfs::exists(dir, ec)) {
            stdfs::create_directories(dir);
            for (const char* type : kDataTypes) {
                std::string error;
                if (!json::write_file_atomic(get_teacher_data_file(paths_, username, type),
                                             Json::array(), &error))
                    throw std::runtime_error(error);
            }
            log::line("✅ 创建新的教师数据目录: " + fs::to_utf8(dir));
        } else {
            for (const char* type : kDataTypes) {
                const auto file = get_teacher_data_file(paths_, username, type);
                // A missing file keeps the empty list from get_empty_teacher_data and is not
                // marked unreadable, as there is nothing to copy aside.
                if (!stdfs::exists(file, ec)) continue;
                auto parsed = json::read_file(file);
                if (!parsed) {
                    entry.unreadable.insert(type);
                    continue;
                }
                if (parsed->is_array()) {
                    entry.data[type] = std::move(*parsed);
                } else {
                    // Valid JSON that is not a list is treated like a parse failure: memory keeps
                    // [], and the type is remembered so the original is copied before a save
                    // replaces it.
                    entry.unreadable.insert(type);
                }
                log::line(std::string("✅ 加载 ") + type + ": " +
                          std::to_string(entry.data[type].size()) + " 条记录");
            }
        }
        entries_[username] = std::move(entry);
        log::line("✅ 成功加载教师 " + username + " 的数据到内存");
    } catch (const std::exception& e) {
        log::line("❌ 加载教师 " + username + " 数据失败: " + e.what());
        Entry empty;
        empty.data = get_empty_teacher_data();
        entries_[username] = std::move(empty);
    }
}

Json TeacherDataCache::get_teacher_data(const std::string& username) {
    std::lock_guard lock(data_lock_);
    load_locked(username);
    // at() finds the entry because load_locked leaves one behind on both its normal and its
    // exception path.
    return entries_.at(username).data;
}

// Replaces the object as a whole and merges nothing, so a caller that edits a copy from
// get_teacher_data overwrites updates made in between. The entry's unreadable set is kept, so the
// first save still copies damaged files aside.
void TeacherDataCache::update_teacher_data(const std::string& username, Json data) {
    std::lock_guard lock(data_lock_);
    Entry& entry = entries_[username];
    entry.data = std::move(data);
    entry.modified = true;
    ++entry.version;
}

// The caller must hold data_lock_. The shared pointer lets a writer keep using the mutex after
// that lock is released.
std::shared_ptr<TeacherDataCache::WriteState> TeacherDataCache::write_state_locked(
    const std::string& username) {
    auto& state = write_states_[username];
    if (!state) state = std::make_shared<WriteState>();
    return state;
}

// Returns true when the copy was written and also when writing it became pointless, so save_now
// marks the teacher modified again only after a real failure. Example: copies with versions 5 and
// 6 are taken, and 6 gets the mutex first; when 5 follows, 5 < 6 and it is dropped. An equal
// version is written again, which lets a manual save repeat itself.
bool TeacherDataCache::write_copy(const std::string& username, const Json& copy,
                                  std::uint64_t version, std::set<std::string> unreadable) {
    std::shared_ptr<WriteState> state;
    {
        std::lock_guard lock(data_lock_);
        state = write_state_locked(username);
    }
    std::lock_guard write_lock(state->mutex);
    {
        // The teacher was forgotten (account deleted) since the copy was taken.
        std::lock_guard lock(data_lock_);
        if (!entries_.count(username)) return true;
    }
    // A newer copy already landed: writing this one would put older data over it.
    if (state->any_written && version < state->written_version) return true;
    // Entry::unreadable is never cleared, so later saves pass the same types again.
    // insert().second is true only the first time, which keeps a later save from copying aside a
    // file that this cache has already rewritten.
    for (const auto& type : unreadable) {
        if (state->set_aside.insert(type).second)
            set_aside(get_teacher_data_file(paths_, username, type));
    }
    if (!save_teacher_data_to_disk(paths_, username, copy)) return false;
    state->any_written = true;
    state->written_version = version;
    return true;
}

std::optional<bool> TeacherDataCache::save_now(const std::string& username, SaveKind kind) {
    Json copy;
    std::uint64_t version = 0;
    std::set<std::string> unreadable;
    {
        std::lock_guard lock(data_lock_);
        auto it = entries_.find(username);
        if (it == entries_.end()) return std::nullopt;
        // Automatic and shutdown saves work from a list of names taken earlier, so another save
        // may have cleared the flag meanwhile. A manual save writes even unchanged data.
        if (kind != SaveKind::manual && !it->second.modified) return true;
        copy = it->second.data;
        version = it->second.version;
        unreadable = it->second.unreadable;
        // Cleared together with taking the copy, not after the write: an update arriving during
        // the write sets the flag again and is picked up by a later pass.
        it->second.modified = false;
    }
    const bool ok = write_copy(username, copy, version, std::move(unreadable));
    if (!ok) {
        std::lock_guard lock(data_lock_);
        // Looks the entry up again because forget_teacher may have removed it during the write;
        // operator[] would bring it back.
        if (auto it = entries_.find(username); it != entries_.end()) it->second.modified = true;
    }
    return ok;
}

bool TeacherDataCache::manual_save_teacher(const std::string& username) {
    auto saved = save_now(username, SaveKind::manual);
    if (!saved) {
        log::line("❌ 教师 " + username + " 没有数据可保存");
        return false;
    }
    if (*saved) {
        log::line("💾 教师 " + username + " 手动保存完成");
        return true;
    }
    log::line("❌ 教师 " + username + " 手动保存失败");
    return false;
}

// Collects the names first and releases the lock, since save_now takes data_lock_ itself. A
// teacher forgotten in between yields nullopt and is passed over.
void TeacherDataCache::auto_save_pass() {
    std::vector<std::string> modified;
    {
        std::lock_guard lock(data_lock_);
        for (const auto& [name, entry] : entries_)
            if (entry.modified) modified.push_back(name);
    }
    for (const auto& name : modified) {
        auto saved = save_now(name, SaveKind::automatic);
        if (!saved) continue;
        log::line(*saved ? "🔄 教师 " + name + " 自动保存完成" : "❌ 教师 " + name + " 自动保存失败");
    }
}

bool TeacherDataCache::save_all_modified() {
    std::vector<std::string> modified;
    {
        std::lock_guard lock(data_lock_);
        for (const auto& [name, entry] : entries_)
            if (entry.modified) modified.push_back(name);
    }
    bool all_ok = true;
    for (const auto& name : modified) {
        auto saved = save_now(name, SaveKind::shutdown);
        // A failure is recorded but the loop goes on, so one teacher's disk error does not cost
        // the others their save.
        if (saved && !*saved) {
            log::line("❌ 教师 " + name + " 退出前保存失败");
            all_ok = false;
        }
    }
    return all_ok;
}

std::pair<bool, std::string> TeacherDataCache::export_teacher_data(const std::string& username) {
    try {
        // Exports the memory state, so changes not yet saved are in the backup too.
        const Json data = get_teacher_data(username);
        const auto file = paths_.data_folder() /
                          fs::from_utf8("backup_" + username + "_" + timefmt::stamp() + ".json");
        std::string error;
        if (!json::write_file_atomic(file, data, &error)) return {false, error};
        return {true, fs::to_utf8(file)};
    } catch (const std::exception& e) {
        return {false, e.what()};
    }
}

std::pair<bool, std::string> TeacherDataCache::import_teacher_data(const std::string& username,
                                                                   const stdfs::path& file) {
    try {
        std::string error;
        auto text = fs::read_file(file, &error);
        if (!text) return {false, "导入失败: " + error};
        auto parsed = json::try_parse(*text);
        if (!parsed) return {false, "备份文件格式错误"};
        if (!parsed->is_object()) return {false, "导入的数据格式不正确"};
        // A backup holding only "assignments" gets "submissions": [], and since the update
        // replaces everything, the cached submissions become empty as well.
        for (const char* type : kDataTypes)
            if (!parsed->contains(type)) (*parsed)[type] = Json::array();
        update_teacher_data(username, std::move(*parsed));
        manual_save_teacher(username);
        return {true, "数据导入成功"};
    } catch (const std::exception& e) {
        return {false, std::string("导入失败: ") + e.what()};
    }
}

// Erasing comes first, so a write that starts later finds no entry and stops. data_lock_ is
// released before waiting on the write mutex, because write_copy takes data_lock_ while holding
// that mutex and the two would otherwise deadlock.
void TeacherDataCache::forget_teacher(const std::string& username) {
    std::shared_ptr<WriteState> state;
    {
        std::lock_guard lock(data_lock_);
        entries_.erase(username);
        if (auto it = write_states_.find(username); it != write_states_.end()) state = it->second;
    }
    // A write that checked the entry before it was erased finishes before we return.
    if (state) {
        std::lock_guard wait(state->mutex);
    }
}

bool TeacherDataCache::is_cached(const std::string& username) const {
    std::lock_guard lock(data_lock_);
    return entries_.count(username) > 0;
}

// Does not load anything, so an uncached teacher counts as unmodified. It is also false while a
// save is still writing its copy.
bool TeacherDataCache::is_modified(const std::string& username) const {
    std::lock_guard lock(data_lock_);
    auto it = entries_.find(username);
    return it != entries_.end() && it->second.modified;
}

}  // namespace tv::data
