#pragma once
// The desktop side of start-up: the dialogs and the console window. Start-up holds one
// when the program was built with the toolkit and a display can be reached.
#include <filesystem>
#include <string>
#include <vector>

#include "core/startup_dialogs.hpp"
#include "core/window_settings.hpp"

namespace tv::core {

// What the console window shows.
struct WindowContent {
    std::vector<std::string> ips;  // from get_local_ips, in order
    int http_port = 80;
    int https_port = 443;
    std::string description;
    std::filesystem::path resource_dir;  // where web/img/j.png and k.png are looked up
    WindowSettings settings;
};

class DesktopHost : public StartupDialogs {
  public:
    // Shows the console window and runs its event loop on the calling (main) thread until
    // the operator confirms the close (returns 0) or a stop signal arrives (returns it).
    virtual int create_gui(const WindowContent& content) = 0;
    // The stop signal that ended a dialog early, 0 when none came.
    virtual int stop_signal() const = 0;
};

}  // namespace tv::core
