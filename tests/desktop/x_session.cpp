/*
 * Starts a virtual X server, finds and closes windows on it through Xlib, and runs command-line
 * tools against it. The display string that Xvfb::start builds links these parts: XClient opens it
 * and later gives it to press_keys, which passes it to run_tool to become the child's DISPLAY.
 * Window searches poll against a deadline, since windows come and go at the program's own pace.
 * XClient::answer joins a search, key presses and a wait for the window to vanish. Child processes
 * are collected by reap, which limits how long they may run.
 */
#include "desktop/x_session.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace tv::desktoptest {
namespace {

// Pause between looks in the polling loops; a wait can overrun its limit by about this much.
constexpr auto kPollStep = 50ms;

Display* as_display(void* p) {
    return static_cast<Display*>(p);
}

// Windows come and go while the tests look at them; Xlib's default handler would end the
// test program on the BadWindow that follows.
int ignore_x_error(Display*, XErrorEvent*) {
    // Xlib ignores the returned value. Callers notice a vanished window by the failed result of
    // the call itself.
    return 0;
}

// Our environment with DISPLAY replaced.
std::vector<std::string> environment_with_display(const std::string& display) {
    std::vector<std::string> vars;
    for (char** e = environ; *e; ++e) {
        // The eight compared characters include the equals sign, so a variable such as DISPLAY_X
        // is kept.
        if (std::strncmp(*e, "DISPLAY=", 8) == 0) continue;
        vars.emplace_back(*e);
    }
    // With an empty display the child gets no DISPLAY at all, not an inherited one.
    if (!display.empty()) vars.push_back("DISPLAY=" + display);
    return vars;
}

// The result points into the strings' own buffers, so the vector passed in must outlive it and
// stay unchanged. The closing null is how posix_spawnp finds the end of argv and envp.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// Waits (bounded) for a child; kills it when the bound passes.
std::optional<int> reap(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int st = 0;
    while (true) {
        pid_t r = ::waitpid(pid, &st, WNOHANG);
        // This is the raw wait status; callers need WIFEXITED and WEXITSTATUS to read it.
        if (r == pid) return st;
        if (r < 0 && errno != EINTR) return std::nullopt;
        // Checked after waitpid, so a child that has already ended is collected even when the
        // limit has passed.
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(kPollStep);
    }
    ::kill(pid, SIGKILL);
    // The killed child must still be waited for, or it would stay as a zombie. Its status is
    // dropped: a timeout gives nullopt.
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    return std::nullopt;
}

}  // namespace

bool have_tool(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        // Empty PATH entries, which a shell reads as the current folder, are skipped.
        if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0) return true;
    }
    return false;
}

// ---- Xvfb ----

Xvfb::~Xvfb() {
    // kill with 0 or -1 would signal a whole group of processes, so nothing may be sent without a
    // real child.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    reap(pid_, 10s);
}

bool Xvfb::start(std::chrono::milliseconds limit) {
    int fds[2];
    // Both ends close on exec. Xvfb keeps only the copy made on descriptor 3, the number named
    // after -displayfd.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        why_ = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    std::vector<std::string> args = {"Xvfb",         "-displayfd", "3",   "-screen", "0",
                                     "1280x1024x24", "-nolisten",  "tcp", "-noreset"};
    auto argv = pointers(args);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 3);
    const int rc = ::posix_spawnp(&pid_, "Xvfb", &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    // posix_spawnp returns the error number instead of setting errno, hence strerror(rc) below.
    if (rc != 0) {
        ::close(fds[0]);
        // The pid is unspecified after a failed spawn; -1 makes the destructor do nothing.
        pid_ = -1;
        why_ = std::string("spawn Xvfb: ") + std::strerror(rc);
        return false;
    }
    // Xvfb writes its display number once it accepts clients.
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The number may arrive in pieces, so it counts as complete only once the newline is there.
    while (number.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fds[0], POLLIN, 0};
        // A timeout or an interrupted poll goes back to the deadline check above, which decides
        // whether to stop.
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buf[32];
        ssize_t n = ::read(fds[0], buf, sizeof buf);
        // End of file can be seen here because the parent closed its own write end after the
        // spawn.
        if (n <= 0) break;  // Xvfb ended
        number.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    if (number.find('\n') == std::string::npos) {
        why_ = "Xvfb did not report a display";
        // pid_ stays set, so the destructor still ends the server that gave no number.
        return false;
    }
    // For example, "99" and a newline become ":99".
    display_ = ":" + number.substr(0, number.find('\n'));
    return true;
}

// ---- XClient ----

XClient::XClient(const std::string& display)
    : display_(display), dpy_(XOpenDisplay(display.c_str())) {
    // The handler applies to the whole process, not just this connection.
    XSetErrorHandler(ignore_x_error);
}

XClient::~XClient() {
    if (dpy_) XCloseDisplay(as_display(dpy_));
}

std::vector<unsigned long> XClient::windows_titled(const std::string& title) {
    std::vector<unsigned long> out;
    Display* d = as_display(dpy_);
    if (!d) return out;
    const Atom net_wm_name = XInternAtom(d, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    Window root_ret, parent_ret;
    Window* children = nullptr;
    unsigned int count = 0;
    // Only direct children of the root are examined, so a window that a window manager had put
    // inside a frame would not be found.
    if (!XQueryTree(d, DefaultRootWindow(d), &root_ret, &parent_ret, &children, &count)) return out;
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attrs;
        if (!XGetWindowAttributes(d, children[i], &attrs) || attrs.map_state != IsViewable)
            continue;
        Atom type;
        int format;
        unsigned long items, after;
        unsigned char* data = nullptr;
        // The length 1024 counts 32-bit units, so up to 4096 bytes of title are read.
        if (XGetWindowProperty(d, children[i], net_wm_name, 0, 1024, False, utf8, &type, &format,
                               &items, &after, &data) == Success &&
            data) {
            if (std::string(reinterpret_cast<char*>(data), items) == title)
                out.push_back(children[i]);
            XFree(data);
        }
    }
    if (children) XFree(children);
    return out;
}

std::optional<unsigned long> XClient::wait_for_window(const std::string& title,
                                                      const std::function<bool()>& alive,
                                                      std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        // Searching before asking alive means a window already on screen is found even if the
        // program is just ending.
        auto found = windows_titled(title);
        if (!found.empty()) return found.front();
        if (alive && !alive()) return std::nullopt;
        std::this_thread::sleep_for(kPollStep);
    }
    return std::nullopt;
}

bool XClient::wait_gone(const std::string& title, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (windows_titled(title).empty()) return true;
        std::this_thread::sleep_for(kPollStep);
    }
    return false;
}

// Sends the message a window manager sends when the close button is pressed, so the program can
// ask first or refuse. The display must be open.
void XClient::request_close(unsigned long window) {
    Display* d = as_display(dpy_);
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = window;
    ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the event goes to the client that created the window.
    XSendEvent(d, window, False, NoEventMask, &ev);
    // Xlib buffers requests, and no reply is awaited here that would push this one out.
    XFlush(d);
}

bool XClient::answer(const std::string& title, const std::vector<std::string>& keys,
                     const std::function<bool()>& alive) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        // The first wait allows for a slow start-up; later ones only check whether the box is
        // still there.
        auto box = wait_for_window(title, alive, attempt == 0 ? 20s : 1s);
        // Missing on attempt 0 means it never appeared: false. Missing on attempt 1 or later
        // counts as answered, as when a box closes just after the 3s wait ran out.
        if (!box) return attempt > 0;  // gone after an earlier press (or never came)
        if (!press_keys(display_, *box, keys)) continue;
        if (wait_gone(title, 3s)) return true;
    }
    return false;
}

std::pair<int, int> XClient::size_of(unsigned long window) {
    // Zeroed so that a failed query gives 0 by 0 instead of leftover values.
    XWindowAttributes attrs{};
    XGetWindowAttributes(as_display(dpy_), window, &attrs);
    return {attrs.width, attrs.height};
}

// ---- tools ----

std::optional<int> run_tool(const std::vector<std::string>& argv_in, const std::string& display,
                            const std::filesystem::path& stdout_file,
                            std::chrono::milliseconds limit) {
    // The argument pointers must be writable char*, so they are taken from a copy.
    std::vector<std::string> args = argv_in;
    auto argv = pointers(args);
    auto env_strings = environment_with_display(display);
    auto envp = pointers(env_strings);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    const std::string out = stdout_file.empty() ? "/dev/null" : stdout_file.string();
    posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    // The tools' complaints about a missing session bus are noise here.
    posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    // A tool that could not be started and one that ran out of time both give nullopt.
    if (rc != 0) return std::nullopt;
    return reap(pid, limit);
}

bool press_keys(const std::string& display, unsigned long window,
                const std::vector<std::string>& keys) {
    // One xdotool call chains two commands: --sync waits until the window has the focus, and only
    // then are the keys sent, so they do not go elsewhere.
    std::vector<std::string> argv = {"xdotool", "windowfocus", "--sync", std::to_string(window),
                                     "key"};
    argv.insert(argv.end(), keys.begin(), keys.end());
    auto st = run_tool(argv, display);
    return st && WIFEXITED(*st) && WEXITSTATUS(*st) == 0;
}

std::optional<std::pair<int, int>> png_size(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    // 24 bytes reach just far enough: 8 of signature, 4 of chunk length, 4 of chunk type, then
    // width and height with 4 each. A shorter file gives nullopt.
    unsigned char h[24] = {};
    if (!in.read(reinterpret_cast<char*>(h), sizeof h)) return std::nullopt;
    static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (std::memcmp(h, kSignature, 8) != 0 || std::memcmp(h + 12, "IHDR", 4) != 0)
        return std::nullopt;
    auto be32 = [&](int at) {
        // PNG stores the high byte first: 00 00 03 84 gives 3 * 256 + 132 = 900.
        return static_cast<int>((h[at] << 24) | (h[at + 1] << 16) | (h[at + 2] << 8) | h[at + 3]);
    };
    return std::pair{be32(16), be32(20)};
}

}  // namespace tv::desktoptest
