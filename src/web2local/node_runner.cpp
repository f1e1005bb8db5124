/*
 * Starts Node.js on a script in a given folder and waits for it under a deadline, besides
 * providing that temporary folder and the search for a program. run_node() writes the script,
 * spawns the child in its own process group with both output streams on pipes, reads them until
 * they close or time runs out, then kills the group and reaps the child. What happened goes into
 * NodeRun: a spawn error, a timeout, or an exit code with the first line of standard error.
 */
#include "web2local/node_runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "common/fs.hpp"
#include "common/text.hpp"
#include "common/unique_fd.hpp"

extern char** environ;

namespace tv::web2local {
namespace {

// With O_CLOEXEC the child keeps only the copies that dup2 makes on 1 and 2, which do not carry
// the flag. On failure neither descriptor is touched.
bool make_pipe(UniqueFd& read_end, UniqueFd& write_end) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return false;
    read_end.reset(p[0]);
    write_end.reset(p[1]);
    return true;
}

// The program's environment, with NODE_PATH pointing at the driver's modules.
std::vector<std::string> child_environment(const std::filesystem::path& node_modules) {
    std::vector<std::string> env;
    // An inherited NODE_PATH is left out so that the one added below is the only one. The 10
    // characters include "=", so a variable such as NODE_PATH_X is kept.
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "NODE_PATH=", 10) != 0) env.emplace_back(*e);
    env.push_back("NODE_PATH=" + fs::to_utf8(node_modules));
    return env;
}

// The pointers lead into the given strings, which must stay alive and unchanged until the spawn
// call is done. The closing null is how exec finds the end of the list.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

}  // namespace

TempFolder::TempFolder() {
    std::error_code ec;
    std::string pattern =
        (std::filesystem::temp_directory_path(ec) / "tv_headless_XXXXXX").string();
    // mkdtemp() creates the folder and writes its real name over the X's in pattern. On failure
    // path_ stays empty, which callers must check before using the folder.
    if (!ec && ::mkdtemp(pattern.data())) path_ = pattern;
}

TempFolder::~TempFolder() {
    std::error_code ec;
    // The error-code form keeps the destructor from throwing; a folder that cannot be removed is
    // left behind silently.
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

bool program_found(const std::string& program) {
    if (program.empty()) return false;
    // A name with a slash is a path and is not searched for, as the shell does it.
    if (program.find('/') != std::string::npos) return ::access(program.c_str(), X_OK) == 0;
    const char* path = std::getenv("PATH");
    // An unset PATH is treated as empty, so a bare name is then not found.
    for (const auto& dir : text::split(path ? path : "", ':')) {
        if (dir.empty()) continue;
        const std::string candidate = dir + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0) return true;
    }
    return false;
}

NodeRun run_node(const NodeProgram& program, const std::filesystem::path& folder,
                 const char* script, const std::string& argument) {
    NodeRun run;
    const auto script_path = folder / "fetch.js";
    {
        // The inner scope closes the stream, which flushes the script to disk before Node.js opens
        // it.
        std::ofstream f(script_path, std::ios::binary);
        f << script;
        if (!f) {
            run.spawn_error = "无法写入浏览器脚本";
            return run;
        }
    }
    UniqueFd out_r, out_w, err_r, err_w;
    if (!make_pipe(out_r, out_w) || !make_pipe(err_r, err_w)) {
        run.spawn_error = std::strerror(errno);
        return run;
    }
    std::vector<std::string> env_strings = child_environment(program.node_modules);
    std::vector<char*> envp = pointers(env_strings);
    // The argument travels as one argv entry without a shell, so its quotes and spaces need no
    // escaping; the script reads it as process.argv[2].
    std::vector<std::string> args = {program.node, fs::to_utf8(script_path), argument};
    std::vector<char*> argv = pointers(args);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output and standard error become the write ends of the two pipes, and
    // its standard input reads as empty.
    posix_spawn_file_actions_adddup2(&actions, out_w.get(), 1);
    posix_spawn_file_actions_adddup2(&actions, err_w.get(), 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Its own process group, so the browser's processes can be ended with it.
    posix_spawnattr_setpgroup(&attr, 0);
    // Without this flag the process group set above would be ignored, and the kill by group at the
    // end would not reach the child.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    pid_t pid = -1;
    const int rc =
        ::posix_spawnp(&pid, program.node.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // The parent must drop its write ends: while it held them, read() would never report the end
    // of a stream and each run would last until the timeout.
    out_w.reset();
    err_w.reset();
    // posix_spawnp() returns the error number itself, so rc is used and not errno.
    if (rc != 0) {
        run.spawn_error = std::strerror(rc);
        return run;
    }

    // The size is tested before appending, so one last read may go past the limit: up to 4095 +
    // 16384 = 20479 bytes.
    std::string error_text;
    // A steady clock, so setting the system time neither shortens nor extends the run.
    const auto deadline = std::chrono::steady_clock::now() + program.timeout;
    pollfd fds[2] = {{out_r.get(), POLLIN, 0}, {err_r.get(), POLLIN, 0}};
    int open_streams = 2;
    char buf[16384];
    while (open_streams > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            run.timed_out = true;
            break;
        }
        // Waits one second at most per round, which also keeps the value within int for long
        // timeouts. An interrupted wait just starts another round.
        if (::poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 1000))) < 0 &&
            errno != EINTR)
            break;
        for (pollfd& p : fds) {
            if (p.fd < 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
            // Standard output is read too, although its data is dropped: a full pipe would block
            // the child in its write.
            const ssize_t n = ::read(p.fd, buf, sizeof buf);
            if (n <= 0) {
                // End of stream or a read error. poll() ignores negative descriptors, so the
                // closed stream no longer wakes the loop; the UniqueFd still owns and closes the
                // real one.
                p.fd = -1;
                --open_streams;
                continue;
            }
            // Standard output is not used; standard error keeps its first few KB.
            if (p.fd == err_r.get() && error_text.size() < 4096)
                error_text.append(buf, static_cast<std::size_t>(n));
        }
    }
    // The whole tree goes: Node.js and every browser process it started.
    ::kill(-pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // An exit code is recorded only for a normal exit in time. A child ended by a signal leaves
    // exited unset.
    if (!run.timed_out && WIFEXITED(status)) {
        run.exited = true;
        run.exit_code = WEXITSTATUS(status);
    }
    // Only the first line is kept; without a line break find() returns npos and substr() takes the
    // whole text.
    run.error_output = text::trim(error_text.substr(0, error_text.find('\n')));
    return run;
}

}  // namespace tv::web2local
