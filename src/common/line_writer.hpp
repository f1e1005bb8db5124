#pragma once
// Lines handed over without waiting and written, in the order given, by one thread of its
// own: a slow console or disk then holds up that thread only, never the callers. The queue
// is bounded; a line that finds it full is dropped and counted, and the count is written
// in its place once there is room again.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace tv::log {

// The line written where lines were dropped: "[LOG] 日志过多，丢弃了 N 行\n".
std::string dropped_notice(std::uint64_t lines);

class LineWriter {
  public:
    using Output = std::function<void(std::string_view piece)>;

    // output runs on the writer thread only, one piece at a time.
    LineWriter(Output output, std::size_t limit);
    // Writes what is queued, then ends the thread.
    ~LineWriter();
    LineWriter(const LineWriter&) = delete;
    LineWriter& operator=(const LineWriter&) = delete;

    // Queues a piece; false when the queue was full and the piece was dropped.
    bool push(std::string piece);
    // Returns once every piece queued before the call has been written (and the count of
    // any dropped since).
    void flush();
    // Pieces dropped so far.
    std::uint64_t dropped() const;

  private:
    void run();
    // With lock_ held: queues the notice for lines dropped since the last one.
    void note_drops_locked();

    Output output_;
    const std::size_t limit_;
    mutable std::mutex lock_;
    std::condition_variable wake_;  // the writer: something queued, or stop
    std::condition_variable done_;  // flushers: the writer got further
    std::deque<std::string> queue_;
    std::uint64_t queued_ = 0;   // pieces ever queued (the notices included)
    std::uint64_t written_ = 0;  // of those, pieces written
    std::uint64_t dropped_ = 0;
    std::uint64_t unreported_ = 0;  // dropped since the last notice
    bool stopping_ = false;
    std::thread thread_;  // last: starts once everything above is ready
};

}  // namespace tv::log
