/*
 * Runs the built server as a child process in a temporary folder and lets tests wait for it, stop
 * it and read what it printed. ProgramFolder lays out the folder; Program spawns the binary there
 * with a filtered environment and sends its output to a console file. The waits poll that file or
 * a port, and they rely on running(), which also collects the child's exit status. start() must
 * come before stop(), and the folder must outlive its Program, because its destructor deletes the
 * files. The remaining helpers find ports and handle text.
 */
#include "socket/program_fixture.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace tv::sockettest {
namespace {

constexpr auto kPollStep = 50ms;
// How long a stopping server may take before it is killed.
constexpr auto kStopLimit = 15s;

// Returns a socket bound to the loopback address but not listening; the caller must close it. Port
// 0 lets the kernel choose. SO_REUSEADDR is not set, so on Linux a port with connections still
// winding down counts as taken.
int bound_socket(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        // Saved first, because close may overwrite errno.
        int err = errno;
        ::close(fd);
        throw std::runtime_error(std::string("bind: ") + std::strerror(err));
    }
    return fd;
}

// Asks the kernel for the port, which is the only way to learn it when the socket was bound to
// port 0.
int port_of(int fd) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error(std::string("getsockname: ") + std::strerror(errno));
    return ntohs(addr.sin_port);
}

// Makes a real connection and drops it at once, so the server sees a client that connects and
// sends nothing. Any listener on the port counts, not just the program's.
bool accepts_connection(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

// Settings of the server that must come from the test alone.
bool is_controlled_variable(std::string_view name) {
    // These names are removed from the inherited environment in start(); a test that needs one
    // passes it through env_.
    static const char* const kNames[] = {"DISPLAY",           "WAYLAND_DISPLAY",
                                         "HTTP_PORT",         "HTTPS_PORT",
                                         "SECRET_KEY",        "DEFAULT_INITIAL_PASSWORD",
                                         "TV_MAX_BODY_BYTES", "TV_HEADER_TIMEOUT_SECONDS",
                                         "QT_QPA_PLATFORM",   "TV_SUPPORT_CONTACT",
                                         "TV_PROJECT_URL"};
    return std::any_of(std::begin(kNames), std::end(kNames),
                       [&](const char* n) { return name == n; });
}

}  // namespace

// ---- ProgramFolder ----

stdfs::path ProgramFolder::built_binary() {
    return stdfs::path(TV_BUILD_DIR) / "tessivar";
}

stdfs::path ProgramFolder::built_resources() {
    return stdfs::path(TV_BUILD_DIR) / "resources";
}

ProgramFolder::ProgramFolder() {
    // Both checks come before the temporary directory is made, so a missing build throws without
    // leaving one behind.
    const auto bin = built_binary();
    if (!stdfs::is_regular_file(bin))
        throw std::runtime_error("server binary not built: " + bin.string());
    if (!stdfs::is_directory(built_resources()))
        throw std::runtime_error("resources not laid out: " + built_resources().string());
    std::string tmpl = (stdfs::temp_directory_path() / "tv_socket_XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    // Resolves symbolic links in the temporary path, so root_ and everything built from it is
    // absolute and free of links.
    root_ = stdfs::canonical(tmpl);
    program_ = root_ / "program";
    stdfs::create_directories(program_);
    stdfs::copy_file(bin, binary());
    // The binary is copied but the resources are only linked: a write below program_/resources
    // would land in the build directory that every other folder uses too.
    stdfs::create_directory_symlink(built_resources(), program_ / "resources");
}

ProgramFolder::~ProgramFolder() {
    std::error_code ec;
    // The error_code form does not throw, which a destructor must not do. remove_all deletes the
    // resources link itself and does not follow it.
    stdfs::remove_all(root_, ec);
}

stdfs::path ProgramFolder::next_console_file() {
    // Each run gets its own number, so a second Program on the same folder does not overwrite the
    // output of the first.
    return root_ / ("console_" + std::to_string(++runs_) + ".txt");
}

// ---- ports ----

// Ports below the kernel's ephemeral range (32768 and up on Linux): a port the kernel hands
// out, to another test's listener or to any client's outgoing connection, could be taken
// again between our check and the program's bind.
int bound_unassigned_port() {
    // The generator is static and not thread-safe, hence the lock. The process id is mixed into
    // the seed so that test processes running at the same time try different ports.
    static std::mutex lock;
    static std::mt19937 random(static_cast<unsigned>(::getpid()) ^
                               static_cast<unsigned>(std::random_device{}()));
    std::lock_guard guard(lock);
    std::uniform_int_distribution<int> pick(20000, 32000);
    for (int attempt = 0; attempt < 200; ++attempt) {
        try {
            // A failed bind means the port is in use or cannot be had, so another is drawn, up to
            // 200 times; after that the kernel chooses.
            return bound_socket(pick(random));
        } catch (const std::runtime_error&) {
        }
    }
    return bound_socket(0);
}

// The port is free when it is checked but is not reserved afterwards, so the caller should use it
// soon.
int pick_free_port() {
    int fd = bound_unassigned_port();
    int port = port_of(fd);
    ::close(fd);
    return port;
}

std::pair<int, int> pick_two_free_ports() {
    // The first socket stays open while the second is bound, so the two ports cannot be the same.
    int a = bound_unassigned_port();
    int b = bound_unassigned_port();
    std::pair<int, int> out{port_of(a), port_of(b)};
    ::close(a);
    ::close(b);
    return out;
}

// ---- Program ----

Program::Program(ProgramFolder& folder, std::map<std::string, std::string> env)
    : folder_(folder), env_(std::move(env)) {}

Program::~Program() {
    // Does nothing for a program that was never started or whose end has already been recorded.
    if (pid_ > 0 && !status_) stop();
}

void Program::start() {
    // pid_ is never cleared, so one object runs one process; a restart needs a new Program on the
    // same folder.
    if (pid_ > 0) throw std::runtime_error("already started");
    console_ = folder_.next_console_file();

    std::vector<std::string> vars;
    for (char** e = environ; *e; ++e) {
        std::string_view kv(*e);
        auto eq = kv.find('=');
        std::string_view name = kv.substr(0, eq);
        // A variable given in env_ is skipped here as well, because it is added below and would
        // otherwise appear twice.
        if (is_controlled_variable(name) || env_.count(std::string(name))) continue;
        vars.emplace_back(kv);
    }
    for (const auto& [k, v] : env_) vars.push_back(k + "=" + v);
    std::vector<char*> envp;
    // These pointers lead into the strings in vars, so vars must not change from here until the
    // spawn.
    for (auto& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);

    const std::string bin = folder_.binary().string();
    const std::string cwd = folder_.path().string();
    const std::string console = console_.string();
    std::vector<char*> argv{const_cast<char*>(bin.c_str()), nullptr};

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, console.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The actions run in the order they are added. stderr becomes a duplicate of the opened
    // stdout, so both share one file offset and their output does not overwrite each other.
    posix_spawn_file_actions_adddup2(&fa, STDOUT_FILENO, STDERR_FILENO);
    // Sockets the test holds (a port blocker, idle connections) must stay the test's.
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());

    // The test runner's signal mask and ignored signals must not reach the server.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    // An ignored signal stays ignored across exec. With SIGTERM ignored, stop() would wait out its
    // whole limit and then have to kill the server.
    for (int s : {SIGPIPE, SIGTERM, SIGINT}) sigaddset(&defaults, s);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, bin.c_str(), &fa, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    // posix_spawn returns the error number instead of setting errno.
    if (rc != 0) throw std::runtime_error(std::string("posix_spawn: ") + std::strerror(rc));
    pid_ = pid;
    status_.reset();
    killed_ = false;
}

// Does more than ask: once the child has ended, waitpid collects it and status_ keeps the result.
// From then on the process id may belong to another process, so the check at the top keeps it from
// being used again.
bool Program::running() {
    if (pid_ <= 0 || status_) return false;
    int st = 0;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
        status_ = st;
        return false;
    }
    return r == 0;
}

// The condition is tested before the deadline, so even a limit of zero gets one try. A child that
// has died ends the wait early instead of using up the limit.
bool Program::poll_until(std::chrono::milliseconds limit, const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        if (done()) return true;
        if (!running()) return done();  // it may have printed the last bit and ended
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(kPollStep);
    }
}

bool Program::wait_ready(std::chrono::milliseconds limit) {
    // Looks for the last two lines of the banner with their line ends, so a partly written banner
    // does not count as ready.
    const std::string banner_end = std::string(kKeepWindowLine) + "\n" + kRule + "\n";
    return poll_until(limit, [&] { return output().find(banner_end) != std::string::npos; });
}

bool Program::wait_accepting(int port, std::chrono::milliseconds limit) {
    return poll_until(limit, [&] { return accepts_connection(port); });
}

bool Program::wait_for_output(std::string_view text, std::chrono::milliseconds limit) {
    return poll_until(limit, [&] { return output().find(text) != std::string::npos; });
}

// Empty if the limit passes, or if the program was never started. The value is the raw wait
// status, not the exit code: on Linux exit(1) gives 256, to be read with WEXITSTATUS.
std::optional<int> Program::wait_exit(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (running()) {
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(kPollStep);
    }
    return status_;
}

// Asks with SIGTERM, waits up to kStopLimit and then kills, which killed_ records. A second call
// sends no signal and returns the stored status.
int Program::stop() {
    if (pid_ <= 0) throw std::runtime_error("not started");
    if (status_) return *status_;
    ::kill(pid_, SIGTERM);
    if (auto st = wait_exit(kStopLimit)) return *st;
    killed_ = true;
    ::kill(pid_, SIGKILL);
    int st = 0;
    // SIGKILL cannot be ignored, so this blocking wait will end; it is repeated only when a signal
    // interrupts it.
    while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
    }
    status_ = st;
    return st;
}

std::string Program::output() const {
    return console_.empty() ? "" : read_file(console_);
}

// ---- logs and text ----

std::vector<stdfs::path> log_files(const ProgramFolder& folder) {
    static const std::regex kName(R"(app_\d{8}\.log)");
    std::vector<stdfs::path> out;
    // With the error_code, a log folder that does not exist gives an empty list instead of an
    // exception.
    std::error_code ec;
    for (const auto& e : stdfs::directory_iterator(folder.logs_folder(), ec)) {
        if (std::regex_match(e.path().filename().string(), kName)) out.push_back(e.path());
    }
    // Directory order is arbitrary; the names differ only in eight digits, so sorting by name puts
    // the numbers in rising order.
    std::sort(out.begin(), out.end());
    return out;
}

std::string log_text(const ProgramFolder& folder) {
    std::string out;
    for (const auto& p : log_files(folder)) out += read_file(p);
    return out;
}

// A final newline adds no empty line, but empty lines in between are kept: "a\n\nb\n" gives "a",
// "" and "b". Empty text gives no lines.
std::vector<std::string> split_lines(std::string_view text) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto nl = text.find('\n', pos);
        if (nl == std::string_view::npos) nl = text.size();
        out.emplace_back(text.substr(pos, nl - pos));
        pos = nl + 1;
    }
    return out;
}

// The whole line must match, and the result is an index into lines, so a caller can look at its
// neighbours or search on from it. A from past the end finds nothing.
std::optional<std::size_t> find_line(const std::vector<std::string>& lines, std::string_view line,
                                     std::size_t from) {
    for (std::size_t i = from; i < lines.size(); ++i)
        if (lines[i] == line) return i;
    return std::nullopt;
}

std::optional<std::size_t> find_line_starting(const std::vector<std::string>& lines,
                                              std::string_view prefix, std::size_t from) {
    for (std::size_t i = from; i < lines.size(); ++i)
        if (std::string_view(lines[i]).starts_with(prefix)) return i;
    return std::nullopt;
}

// A file that cannot be opened reads as empty text, so output() can be polled before the console
// file exists.
std::string read_file(const stdfs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Makes missing parent directories and empties an existing file in place, so the file keeps its
// identity, unlike one replaced by a rename.
void write_file(const stdfs::path& p, std::string_view content) {
    stdfs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) throw std::runtime_error("cannot write " + p.string());
}

}  // namespace tv::sockettest
