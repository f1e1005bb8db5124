#pragma once
// A private X server for the desktop tests and what a person would do on it: find a
// window by its title, press its close button, type into it, take its picture. Every
// wait is bounded.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tv::desktoptest {

using namespace std::chrono_literals;

// True when the program is on PATH.
bool have_tool(const std::string& name);

// Xvfb on a display number of its own choosing (-displayfd), 1280x1024, no TCP.
class Xvfb {
  public:
    Xvfb() = default;
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    // False (with why()) when the server did not come up within the bound.
    bool start(std::chrono::milliseconds limit = 20s);
    const std::string& display() const { return display_; }
    const std::string& why() const { return why_; }

  private:
    pid_t pid_ = -1;
    std::string display_;
    std::string why_;
};

// A client connection to the test's X server.
class XClient {
  public:
    explicit XClient(const std::string& display);
    ~XClient();
    XClient(const XClient&) = delete;
    XClient& operator=(const XClient&) = delete;
    bool connected() const { return dpy_ != nullptr; }

    // Viewable top-level windows whose _NET_WM_NAME is exactly title (UTF-8).
    std::vector<unsigned long> windows_titled(const std::string& title);
    // Polls until one such window is there; nullopt after the bound or once alive() fails.
    std::optional<unsigned long> wait_for_window(const std::string& title,
                                                 const std::function<bool()>& alive,
                                                 std::chrono::milliseconds limit = 20s);
    // Polls until no such window is left.
    bool wait_gone(const std::string& title, std::chrono::milliseconds limit = 20s);
    // What a window manager's close button does: a WM_DELETE_WINDOW client message.
    void request_close(unsigned long window);
    // Answers the box titled title with keys (xdotool, focus first) and waits until it is
    // gone, pressing again a few times if a key got there before the box could take it.
    bool answer(const std::string& title, const std::vector<std::string>& keys,
                const std::function<bool()>& alive);
    std::pair<int, int> size_of(unsigned long window);

  private:
    std::string display_;
    void* dpy_ = nullptr;  // Display*, kept out of this header
};

// Runs a tool with DISPLAY set; its exit status, or nullopt when it had to be killed after
// the bound. stdout_file, when given, receives its standard output.
std::optional<int> run_tool(const std::vector<std::string>& argv, const std::string& display,
                            const std::filesystem::path& stdout_file = {},
                            std::chrono::milliseconds limit = 20s);

// xdotool: focus the window (waiting until it has the focus), then press the keys.
bool press_keys(const std::string& display, unsigned long window,
                const std::vector<std::string>& keys);

// Width and height from a PNG file's header; nullopt when it is not a PNG.
std::optional<std::pair<int, int>> png_size(const std::filesystem::path& file);

}  // namespace tv::desktoptest
