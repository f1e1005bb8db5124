#pragma once
// SIGINT and SIGTERM while the desktop runs: start-up blocks them in every thread, so they
// wait on a descriptor that the GUI thread's event loop watches. A signal ends every
// running event loop (the window's and any open dialog's) so start-up can stop in order.
#include <signal.h>

#include <QSocketNotifier>
#include <memory>

#include "common/unique_fd.hpp"

namespace tv::gui {

class StopSignalWatch {
  public:
    // Throws std::runtime_error when the descriptor cannot be made.
    explicit StopSignalWatch(const sigset_t& signals);
    StopSignalWatch(const StopSignalWatch&) = delete;
    StopSignalWatch& operator=(const StopSignalWatch&) = delete;

    // The signal taken, 0 while none came.
    int received() const { return received_; }

  private:
    void take();

    UniqueFd fd_;  // declared first: closed after the notifier watching it is gone
    std::unique_ptr<QSocketNotifier> notifier_;
    int received_ = 0;
};

}  // namespace tv::gui
