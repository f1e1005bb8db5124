/*
 * Holds spooled bodies in one process-wide map from put until claim or drop takes them out. One
 * mutex guards every access to the map. put also sweeps out the entries that have waited too long,
 * so no separate timer is needed.
 */
#include "http/spool_registry.hpp"

#include <chrono>
#include <map>
#include <mutex>

#include "common/crypto.hpp"

namespace tv::http {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kUnclaimedFor = std::chrono::hours(1);

struct Entry {
    std::unique_ptr<SpoolFile> file;
    Clock::time_point filed;
};

struct Waiting {
    std::mutex mu;
    // The transparent comparison lets claim search by string_view without building a string.
    std::map<std::string, Entry, std::less<>> entries;
};

Waiting& waiting_bodies() {
    static Waiting w;
    return w;
}

}  // namespace

std::string SpoolRegistry::put(std::unique_ptr<SpoolFile> file) {
    std::string token = crypto::hex(crypto::random_bytes(24));
    const auto now = Clock::now();
    auto& w = waiting_bodies();
    std::lock_guard lock(w.mu);
    // erase already returns the next entry, so the loop itself does not advance.
    for (auto it = w.entries.begin(); it != w.entries.end();)
        it = now - it->second.filed > kUnclaimedFor ? w.entries.erase(it) : std::next(it);
    w.entries[token] = Entry{std::move(file), now};
    return token;
}

std::unique_ptr<SpoolFile> SpoolRegistry::claim(std::string_view token) {
    auto& w = waiting_bodies();
    std::lock_guard lock(w.mu);
    auto it = w.entries.find(token);
    if (it == w.entries.end()) return nullptr;
    // Moved out first, since erasing the entry would otherwise destroy the file with it.
    auto file = std::move(it->second.file);
    w.entries.erase(it);
    return file;
}

void SpoolRegistry::drop(const std::string& token) {
    std::unique_ptr<SpoolFile> gone = claim(token);  // closed outside the lock
}

std::size_t SpoolRegistry::waiting() {
    auto& w = waiting_bodies();
    std::lock_guard lock(w.mu);
    return w.entries.size();
}

}  // namespace tv::http
