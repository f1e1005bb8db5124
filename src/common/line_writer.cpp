/*
 * Passes text pieces from many callers to one writer thread through a bounded queue. push and
 * flush work on the queue and its counters under lock_, while run takes the whole queue as a batch
 * and writes it with the lock released.
 */
#include "common/line_writer.hpp"

#include <utility>

namespace tv::log {

std::string dropped_notice(std::uint64_t lines) {
    return "[LOG] 日志过多，丢弃了 " + std::to_string(lines) + " 行\n";
}

// A limit of 0 becomes 1, as push would otherwise refuse every piece.
LineWriter::LineWriter(Output output, std::size_t limit)
    : output_(std::move(output)), limit_(limit == 0 ? 1 : limit), thread_([this] { run(); }) {}

LineWriter::~LineWriter() {
    {
        std::lock_guard lock(lock_);
        note_drops_locked();
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

bool LineWriter::push(std::string piece) {
    {
        std::lock_guard lock(lock_);
        if (queue_.size() >= limit_) {
            ++dropped_;
            ++unreported_;
            return false;
        }
        // The count goes where the lines went missing, before the first line after them.
        note_drops_locked();
        queue_.push_back(std::move(piece));
        ++queued_;
    }
    wake_.notify_one();
    return true;
}

void LineWriter::flush() {
    std::unique_lock lock(lock_);
    note_drops_locked();
    // Waits for a count rather than an empty queue, so pieces pushed later by others cannot hold
    // this call up.
    const std::uint64_t target = queued_;
    wake_.notify_one();
    done_.wait(lock, [&] { return written_ >= target; });
}

std::uint64_t LineWriter::dropped() const {
    std::lock_guard lock(lock_);
    return dropped_;
}

void LineWriter::note_drops_locked() {
    if (unreported_ == 0) return;
    // May pass the limit by this one piece: the notice is never dropped itself.
    queue_.push_back(dropped_notice(unreported_));
    ++queued_;
    unreported_ = 0;
}

void LineWriter::run() {
    std::unique_lock lock(lock_);
    for (;;) {
        wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;  // stopping, and everything is written
        std::deque<std::string> batch;
        batch.swap(queue_);
        // Callers can push during slow output; the batch being written no longer counts towards
        // the limit.
        lock.unlock();
        for (const std::string& piece : batch) output_(piece);
        lock.lock();
        written_ += batch.size();
        done_.notify_all();
    }
}

}  // namespace tv::log
