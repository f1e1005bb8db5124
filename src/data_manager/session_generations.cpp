/*
 * Keeps one counter per account in a map, read from disk on first use and written back whole after
 * each raise. The public methods take lock_ and call load_locked before touching the map; the
 * _locked helpers rely on that and take no lock themselves. A lookup falls back from the account's
 * own entry to the default entry, then to 0.
 */
#include "data_manager/session_generations.hpp"

#include <system_error>

#include "common/crypto.hpp"
#include "common/json.hpp"
#include "common/log.hpp"

namespace tv::data {

SessionGenerations::SessionGenerations(const Paths& paths)
    : file_(paths.data_folder() / "sessions.state") {}

void SessionGenerations::load_locked() {
    if (loaded_) return;
    // Set before reading, so a missing or unreadable file is dealt with once and not again on
    // later calls.
    loaded_ = true;
    std::error_code ec;
    if (!std::filesystem::exists(file_, ec)) return;
    std::string error;
    const auto stored = json::read_file(file_, &error);
    if (!stored || !stored->is_object()) {
        // Starting from 0 again would revive every ended session. A fresh random default for
        // every account ends all sessions issued before instead.
        log::line(
            "⚠️ 会话状态文件无法读取，所有已登录的会话需要重新登录: " +
            error);
        const std::string bytes = crypto::random_bytes(4);
        // The leading 1 keeps the result at 2^32 or above: bytes 0, 0, 0, 5 give 4294967301.
        std::uint64_t fresh = 1;
        for (unsigned char b : bytes) fresh = (fresh << 8) | b;
        generations_.clear();
        generations_[kDefaultKey] = fresh;
        save_locked();
        return;
    }
    // Values that are not unsigned integers are skipped, so those accounts use the default.
    for (const auto& [name, value] : stored->items())
        if (value.is_number_unsigned()) generations_[name] = value.get<std::uint64_t>();
}

void SessionGenerations::save_locked() {
    Json all = Json::object();
    for (const auto& [name, value] : generations_) all[name] = value;
    std::string error;
    std::error_code ec;
    std::filesystem::create_directories(file_.parent_path(), ec);
    if (!json::write_file_atomic(file_, all, &error)) log::line("❌ 保存会话状态失败: " + error);
}

std::uint64_t SessionGenerations::value_locked(const std::string& username) const {
    if (const auto it = generations_.find(username); it != generations_.end()) return it->second;
    const auto fallback = generations_.find(kDefaultKey);
    return fallback == generations_.end() ? 0 : fallback->second;
}

std::uint64_t SessionGenerations::current(std::string_view username) {
    std::lock_guard guard(lock_);
    load_locked();
    return value_locked(std::string(username));
}

std::uint64_t SessionGenerations::end_sessions(std::string_view username) {
    std::lock_guard guard(lock_);
    load_locked();
    const std::string key(username);
    const std::uint64_t next = value_locked(key) + 1;
    generations_[key] = next;
    save_locked();
    return next;
}

void SessionGenerations::end_sessions_of(const std::vector<std::string>& keys) {
    if (keys.empty()) return;
    std::lock_guard guard(lock_);
    load_locked();
    // The right side is evaluated first, so value_locked still sees the default before [] creates
    // a zero entry. A key listed twice is raised twice.
    for (const std::string& key : keys) generations_[key] = value_locked(key) + 1;
    save_locked();
}

// dump keeps the JSON type apart: number 7 and text "7" give different keys.
std::string student_session_key(std::string_view teacher, const Json& id) {
    return "student\n" + std::string(teacher) + "\n" + id.dump();
}

}  // namespace tv::data
