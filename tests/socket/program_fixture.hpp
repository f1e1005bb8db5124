#pragma once
// Runs the built server as a separate process in a fresh program folder, the way a teacher
// starts it: its own copy of the binary, the shipped files linked in as resources/, ports
// and settings through the environment, console output captured to a file.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tv::sockettest {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

// The 60-character rule that frames the console banner.
inline const std::string kRule(60, '=');
// The banner's last text line; once it and the rule after it are printed, every listener
// that start-up opens is open.
inline constexpr std::string_view kKeepWindowLine = "请勿关闭此窗口，否则服务将停止";
// Printed when a start finds neither cert.pem nor key.pem and makes a pair.
inline constexpr std::string_view kCertificateMadeLine =
    "🔐 已生成自签名 HTTPS 证书 web/data/cert.pem（有效期约两年）。浏览器第一次打开 https "
    "地址时会提示“不安全”，确认继续访问一次即可";

// A temporary folder holding a program folder (program/) and the captured consoles of the
// runs made in it. Removed with everything in it at scope end.
class ProgramFolder {
  public:
    ProgramFolder();
    ~ProgramFolder();
    ProgramFolder(const ProgramFolder&) = delete;
    ProgramFolder& operator=(const ProgramFolder&) = delete;

    const stdfs::path& path() const { return program_; }
    stdfs::path binary() const { return program_ / "tessivar"; }
    stdfs::path data_folder() const { return program_ / "web" / "data"; }
    stdfs::path logs_folder() const { return program_ / "logs"; }
    // Where the next run's console is captured; each run gets its own file.
    stdfs::path next_console_file();

    // The built binary and shipped files the folder is made from.
    static stdfs::path built_binary();
    static stdfs::path built_resources();

  private:
    stdfs::path root_;
    stdfs::path program_;
    int runs_ = 0;
};

// A TCP port on 127.0.0.1 that nothing listens on right now (the kernel's choice).
int pick_free_port();
// Two different free ports, picked while both are held so they cannot coincide.
std::pair<int, int> pick_two_free_ports();
// The environment that puts a run's listeners on these ports.
inline std::map<std::string, std::string> port_env(int http, int https) {
    return {{"HTTP_PORT", std::to_string(http)}, {"HTTPS_PORT", std::to_string(https)}};
}

// One run of the server. The destructor stops a run that is still going.
class Program {
  public:
    // env entries are added to (or replace) the test's environment; DISPLAY and the
    // server's own settings are removed first so the outer shell cannot leak into a run.
    Program(ProgramFolder& folder, std::map<std::string, std::string> env);
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // Spawns the binary; throws std::runtime_error when that fails.
    void start();
    // Polls (bounded) until the full console banner is printed. False when the process
    // ended first or the bound passed.
    bool wait_ready(std::chrono::milliseconds limit = 20s);
    // Polls (bounded) until 127.0.0.1:port accepts a connection. False when the process
    // ended first or the bound passed.
    bool wait_accepting(int port, std::chrono::milliseconds limit = 20s);
    // Polls (bounded) until text shows up in the captured console.
    bool wait_for_output(std::string_view text, std::chrono::milliseconds limit = 20s);
    // Waits (bounded) for the process to end by itself; the raw wait status, or nullopt
    // when it is still running after the bound.
    std::optional<int> wait_exit(std::chrono::milliseconds limit = 20s);
    // SIGTERM, then (after a bound) SIGKILL; returns the raw wait status.
    int stop();
    // True while the process has not ended (reaps it when it has).
    bool running();
    // The process id while it runs.
    pid_t pid() const { return pid_; }
    // Whether stop() had to fall back to SIGKILL.
    bool was_killed() const { return killed_; }

    // The captured standard output and error so far.
    std::string output() const;

  private:
    bool poll_until(std::chrono::milliseconds limit, const std::function<bool()>& done);

    ProgramFolder& folder_;
    std::map<std::string, std::string> env_;
    stdfs::path console_;
    pid_t pid_ = -1;
    std::optional<int> status_;
    bool killed_ = false;
};

// The day's log file(s) of a program folder: every logs/app_YYYYMMDD.log, oldest first.
std::vector<stdfs::path> log_files(const ProgramFolder& folder);
// The text of all of them, in name order (a run over midnight spans two files).
std::string log_text(const ProgramFolder& folder);

// Splits text at '\n' (a trailing line break yields no empty last line).
std::vector<std::string> split_lines(std::string_view text);
// Index of the first line equal to line at or after from, or nullopt.
std::optional<std::size_t> find_line(const std::vector<std::string>& lines, std::string_view line,
                                     std::size_t from = 0);
// Index of the first line starting with prefix at or after from, or nullopt.
std::optional<std::size_t> find_line_starting(const std::vector<std::string>& lines,
                                              std::string_view prefix, std::size_t from = 0);

// Whole-file helpers for the tests' own files.
std::string read_file(const stdfs::path& p);
void write_file(const stdfs::path& p, std::string_view content);

// A listening socket of the test's own on 127.0.0.1:port, so the server finds it taken.
class PortBlocker {
  public:
    explicit PortBlocker(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
              ::listen(fd_, 4) == 0;
    }
    ~PortBlocker() {
        if (fd_ >= 0) ::close(fd_);
    }
    PortBlocker(const PortBlocker&) = delete;
    PortBlocker& operator=(const PortBlocker&) = delete;
    bool ok() const { return ok_; }

  private:
    int fd_;
    bool ok_ = false;
};

}  // namespace tv::sockettest
