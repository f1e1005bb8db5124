#pragma once
// Entry to the Qt desktop: the dialogs of start-up and the console window.
#include <signal.h>

#include <memory>

#include "core/desktop_host.hpp"

namespace tv::gui {

// Opens the toolkit on the display named by DISPLAY or WAYLAND_DISPLAY. nullptr when
// neither is set or the display cannot be reached; the program then runs in console mode.
// stop_signals must already be blocked in every thread.
std::unique_ptr<core::DesktopHost> open_desktop(const sigset_t& stop_signals);

}  // namespace tv::gui
