#pragma once
// A background thread that runs one pass every interval until it is stopped. The first pass
// runs one interval after the start. Destruction stops and joins it.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace tv {

class PeriodicWorker {
  public:
    PeriodicWorker(std::chrono::milliseconds interval, std::function<void()> pass);
    ~PeriodicWorker();
    PeriodicWorker(const PeriodicWorker&) = delete;
    PeriodicWorker& operator=(const PeriodicWorker&) = delete;

    // Wakes the thread and waits for it to end; a pass under way is finished first.
    void stop();

  private:
    void run();

    std::chrono::milliseconds interval_;
    std::function<void()> pass_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace tv
