/*
 * Keeps the state of running and recently finished generations in one map guarded by lock_. A
 * ProgressTicket calls start() and keeps the run number, then passes it with each update, note and
 * finish; report() turns an entry into JSON for the client. A write whose entry is gone, replaced
 * or already ended is dropped silently. Old entries are removed only when a new run starts.
 */
#include "ai_services/progress.hpp"

#include <cmath>
#include <vector>

namespace tv::ai_services {

// Walks back byte by byte and counts only bytes that begin a character. For "a你b" and n = 2 it
// counts b, passes two continuation bytes, counts the first byte of 你 and returns "你b". A shorter
// text comes back whole.
std::string tail_chars(std::string_view text, std::size_t n) {
    std::size_t i = text.size();
    std::size_t count = 0;
    while (i > 0 && count < n) {
        --i;
        // Continuation bytes (10xxxxxx) belong to the character that starts before them.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++count;
    }
    return std::string(text.substr(i));
}

ProgressRegistry::ProgressRegistry(std::chrono::seconds keep_finished, std::size_t max_entries,
                                   const Clock& clock)
    : keep_finished_(keep_finished), max_entries_(max_entries), clock_(clock) {}

std::string ProgressRegistry::key(const std::string& teacher, const std::string& id) {
    // The newline keeps the parts apart: "ab" with "c" and "a" with "bc" would otherwise share a
    // key.
    return teacher + '\n' + id;
}

void ProgressRegistry::prune(SteadyClock::time_point now) {
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->second.ended && now - *it->second.ended > keep_finished_)
            it = entries_.erase(it);
        else
            ++it;
    }
    // Still too many: the oldest finished entries go first; running ones always stay.
    while (entries_.size() >= max_entries_) {
        // The loop runs while size >= max_entries_, not >, to leave room for the entry that
        // start() adds next.
        auto oldest = entries_.end();
        for (auto it = entries_.begin(); it != entries_.end(); ++it)
            if (it->second.ended &&
                (oldest == entries_.end() || *it->second.ended < *oldest->second.ended))
                oldest = it;
        // Only running entries are left. Without this break the loop would never end; the map may
        // then grow past max_entries_.
        if (oldest == entries_.end()) break;
        entries_.erase(oldest);
    }
}

std::uint64_t ProgressRegistry::start(const std::string& teacher, const std::string& id) {
    const auto now = clock_.steady_now();
    std::lock_guard lock(lock_);
    prune(now);
    Entry e;
    e.run = next_run_++;
    e.started = now;
    const std::uint64_t run = e.run;
    entries_[key(teacher, id)] = std::move(e);
    return run;
}

void ProgressRegistry::update(const std::string& teacher, const std::string& id, std::uint64_t run,
                              std::string_view content, std::size_t chars) {
    // The cut is made before the lock is taken: it is the only costly part.
    std::string preview = tail_chars(content, kPreviewChars);
    std::lock_guard lock(lock_);
    auto it = entries_.find(key(teacher, id));
    // The run number stops a replaced generation from writing into its successor, and ended stops
    // late text from changing a finished entry.
    if (it == entries_.end() || it->second.run != run || it->second.ended) return;
    // chars counts the whole text, while preview holds at most its last kPreviewChars characters.
    it->second.chars = chars;
    it->second.preview = std::move(preview);
}

void ProgressRegistry::note(const std::string& teacher, const std::string& id, std::uint64_t run,
                            const Json& info) {
    std::lock_guard lock(lock_);
    auto it = entries_.find(key(teacher, id));
    if (it == entries_.end() || it->second.run != run || it->second.ended) return;
    // A fresh entry's result is null, so it becomes an object before keys are merged. A key noted
    // again takes the newer value.
    if (!it->second.result.is_object()) it->second.result = Json::object();
    if (info.is_object())
        for (auto& [k, v] : info.items()) it->second.result[k] = v;
}

void ProgressRegistry::finish(const std::string& teacher, const std::string& id, std::uint64_t run,
                              bool ok, Json result) {
    std::lock_guard lock(lock_);
    auto it = entries_.find(key(teacher, id));
    // The first finish wins; a later call cannot turn a done entry into a failed one.
    if (it == entries_.end() || it->second.run != run || it->second.ended) return;
    it->second.ended = clock_.steady_now();
    it->second.ok = ok;
    // What was noted while running stays beside the result (the provider's last status).
    if (it->second.result.is_object() && result.is_object()) {
        // On equal keys the final result replaces what was noted.
        for (auto& [k, v] : result.items()) it->second.result[k] = std::move(v);
    } else {
        it->second.result = std::move(result);
    }
}

std::optional<Json> ProgressRegistry::report(const std::string& teacher,
                                             const std::string& id) const {
    const auto now = clock_.steady_now();
    std::lock_guard lock(lock_);
    auto it = entries_.find(key(teacher, id));
    if (it == entries_.end()) return std::nullopt;
    const Entry& e = it->second;
    // The clock stops at ended, so a finished entry reports the same time at every query.
    const double seconds = std::chrono::duration<double>(e.ended.value_or(now) - e.started).count();
    Json out = Json::object();
    out["success"] = true;
    out["status"] = !e.ended ? "running" : e.ok ? "done" : "failed";
    out["chars"] = e.chars;
    // Rounds to a tenth of a second: 12.34 becomes 123.4, then 123, then 12.3.
    out["elapsed"] = std::round(seconds * 10) / 10;
    out["preview"] = e.preview;
    if (e.result.is_object())
        for (auto& [k, v] : e.result.items()) out[k] = v;
    return out;
}

// An empty id closes the ticket at once, which turns every later call into a no-op. The ticket
// keeps only a reference, so the registry must outlive it.
ProgressTicket::ProgressTicket(ProgressRegistry& registry, std::string teacher, std::string id)
    : registry_(registry), teacher_(std::move(teacher)), id_(std::move(id)) {
    if (id_.empty())
        closed_ = true;
    else
        run_ = registry_.start(teacher_, id_);
}

// Catches early returns and exceptions, so an entry does not stay "running" after its generation
// is gone.
ProgressTicket::~ProgressTicket() {
    if (!closed_) registry_.finish(teacher_, id_, run_, false, Json{{"message", "AI生成失败"}});
}

void ProgressTicket::update(std::string_view content, std::size_t chars) {
    if (!closed_) registry_.update(teacher_, id_, run_, content, chars);
}

void ProgressTicket::note(const Json& info) {
    if (!closed_) registry_.note(teacher_, id_, run_, info);
}

void ProgressTicket::done(Json result) {
    if (closed_) return;
    registry_.finish(teacher_, id_, run_, true, std::move(result));
    // Keeps the destructor from reporting a failure after this success.
    closed_ = true;
}

// Gives the client a specific reason in place of the destructor's general one, so it has to be
// called before the ticket goes out of scope.
void ProgressTicket::fail(std::string message) {
    if (closed_) return;
    registry_.finish(teacher_, id_, run_, false, Json{{"message", std::move(message)}});
    closed_ = true;
}

}  // namespace tv::ai_services
