/*
 * Runs a callback on its own thread, with one timed wait serving both as the interval and as the
 * way to stop early.
 */
#include "common/periodic_worker.hpp"

#include <exception>
#include <string>

#include "common/log.hpp"

namespace tv {

// thread_ is declared last, so the members run() uses exist before it starts.
PeriodicWorker::PeriodicWorker(std::chrono::milliseconds interval, std::function<void()> pass)
    : interval_(interval), pass_(std::move(pass)), thread_([this] { run(); }) {}

PeriodicWorker::~PeriodicWorker() {
    stop();
}

void PeriodicWorker::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    // A pass may call stop() itself; a thread cannot join itself, so then only the flag is set.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void PeriodicWorker::run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (wake_.wait_for(lock, interval_, [this] { return stopping_; })) break;
        // Unlocked so that stop() can set the flag during a pass.
        lock.unlock();
        // A failing pass must not end the thread: the next pass tries again.
        try {
            pass_();
        } catch (const std::exception& e) {
            log::line(std::string("❌ 后台任务异常: ") + e.what());
        } catch (...) {
            log::line("❌ 后台任务异常");
        }
        lock.lock();
    }
}

}  // namespace tv
