/*
 * Turns blocked signals into events of the Qt loop through a signalfd, remembers the first one and
 * asks the application to exit.
 */
#include "core/gui/stop_signal_watch.hpp"

#include <sys/signalfd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace tv::gui {

StopSignalWatch::StopSignalWatch(const sigset_t& signals) {
    // Non-blocking, so that the read loop in take ends once the queue is empty instead of freezing
    // the GUI thread.
    fd_.reset(::signalfd(-1, &signals, SFD_NONBLOCK | SFD_CLOEXEC));
    if (!fd_) throw std::runtime_error(std::string("signalfd: ") + std::strerror(errno));
    notifier_ = std::make_unique<QSocketNotifier>(fd_.get(), QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(),
                     [this] { take(); });
}

void StopSignalWatch::take() {
    signalfd_siginfo info{};
    while (::read(fd_.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        // Later signals are still drained but do not replace the first.
        if (received_ == 0) received_ = static_cast<int>(info.ssi_signo);
    }
    if (received_ != 0) QCoreApplication::exit(0);
}

}  // namespace tv::gui
