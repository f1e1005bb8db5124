#pragma once
// Progress of running generations, so a teacher's page can show the answer growing while the
// model writes. Entries are keyed by the teacher and the request id the client chose, so one
// teacher never sees another's. Finished entries are kept for a while for a client that lost
// its connection and asks again, then dropped.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/clock.hpp"
#include "common/json.hpp"

namespace tv::ai_services {

inline constexpr std::size_t kPreviewChars = 2000;
inline constexpr std::size_t kMaxRequestIdBytes = 128;

class ProgressRegistry {
  public:
    using SteadyClock = Clock::Steady;
    explicit ProgressRegistry(std::chrono::seconds keep_finished = std::chrono::minutes(30),
                              std::size_t max_entries = 1000, const Clock& clock = real_clock());

    // A new running entry (replacing an older one of the same teacher and id); the number
    // returned names this run, so a run that was replaced cannot change its successor.
    std::uint64_t start(const std::string& teacher, const std::string& id);
    // The text received so far and its length in characters.
    void update(const std::string& teacher, const std::string& id, std::uint64_t run,
                std::string_view content, std::size_t chars);
    // Facts about a running generation beyond its text (the provider's status while a task
    // is polled, the stage it is in); merged into the report until the end.
    void note(const std::string& teacher, const std::string& id, std::uint64_t run,
              const Json& info);
    // The generation ended; result holds what a client may need then (e.g. the file's URL).
    void finish(const std::string& teacher, const std::string& id, std::uint64_t run, bool ok,
                Json result);

    // The answer of the progress endpoint, nullopt for an unknown entry:
    // {success, status: running|done|failed, chars, elapsed, preview, ...result}.
    std::optional<Json> report(const std::string& teacher, const std::string& id) const;

  private:
    struct Entry {
        std::uint64_t run = 0;
        SteadyClock::time_point started;
        std::optional<SteadyClock::time_point> ended;
        bool ok = false;
        std::size_t chars = 0;
        std::string preview;
        Json result;
    };
    static std::string key(const std::string& teacher, const std::string& id);
    void prune(SteadyClock::time_point now);  // with lock_ held

    std::chrono::seconds keep_finished_;
    std::size_t max_entries_;
    const Clock& clock_;
    mutable std::mutex lock_;
    std::map<std::string, Entry> entries_;
    std::uint64_t next_run_ = 1;
};

// One generation's entry: started on construction, marked failed on destruction unless
// done() was called. A request without an id reports nothing.
class ProgressTicket {
  public:
    ProgressTicket(ProgressRegistry& registry, std::string teacher, std::string id);
    ~ProgressTicket();
    ProgressTicket(const ProgressTicket&) = delete;
    ProgressTicket& operator=(const ProgressTicket&) = delete;

    void update(std::string_view content, std::size_t chars);
    void note(const Json& info);
    void done(Json result);
    void fail(std::string message);

  private:
    ProgressRegistry& registry_;
    std::string teacher_;
    std::string id_;
    std::uint64_t run_ = 0;
    bool closed_ = false;
};

// The request id a client sent, or "" (no progress kept) when it is longer than
// kMaxRequestIdBytes.
inline std::string usable_request_id(const std::string& id) {
    return id.size() <= kMaxRequestIdBytes ? id : std::string();
}

// The last n characters of a text.
std::string tail_chars(std::string_view text, std::size_t n);

}  // namespace tv::ai_services
