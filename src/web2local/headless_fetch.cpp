#include "web2local/headless_fetch.hpp"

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

#include "common/fs.hpp"
#include "web2local/guard_proxy.hpp"
#include "web2local/page_decoding.hpp"

extern char** environ;

namespace tv::web2local {
namespace {

// The script Node.js runs. The address, the browser and the proxy come as arguments, never
// as script text. Every request of the browser, loopback included, goes through the proxy.
const char* const kFetchScript = R"JS('use strict';
const { chromium } = require('playwright-core');
const [url, executablePath, proxy, noSandbox] = process.argv.slice(2);
(async () => {
  const args = ['--proxy-server=http://' + proxy, '--proxy-bypass-list=<-loopback>',
                '--disable-quic', '--no-first-run', '--disable-background-networking',
                '--force-webrtc-ip-handling-policy=disable_non_proxied_udp',
                '--disable-component-update', '--disable-sync', '--disable-default-apps',
                '--disable-domain-reliability', '--no-default-browser-check'];
  if (noSandbox === '1') args.push('--no-sandbox');
  const browser = await chromium.launch({ executablePath, headless: true, args });
  try {
    const page = await browser.newPage({ viewport: { width: 1920, height: 1080 } });
    await page.goto(url, { waitUntil: 'networkidle', timeout: 60000 });
    await page.waitForTimeout(2000);
    const html = await page.content();
    await new Promise((resolve) => process.stdout.write(html, resolve));
  } finally {
    await browser.close();
  }
})().catch((e) => {
  process.stderr.write(String((e && e.message) || e).split('\n')[0]);
  process.exitCode = 1;
});
)JS";

struct TempDir {
    std::filesystem::path path;
    TempDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "tv_headless_XXXXXX").string();
        if (::mkdtemp(pattern.data())) path = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
};

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

HeadlessResult HeadlessFetcher::fetch(const std::string& url) const {
    HeadlessResult out;
    TempDir dir;
    if (dir.path.empty()) {
        out.error = "无法创建临时目录";
        return out;
    }
    const auto script = dir.path / "fetch.js";
    {
        std::ofstream f(script, std::ios::binary);
        f << kFetchScript;
        if (!f) {
            out.error = "无法写入抓取脚本";
            return out;
        }
    }
    GuardProxy proxy(guard_);

    int out_pipe[2], err_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
        out.error = std::strerror(errno);
        return out;
    }
    Fd out_r{out_pipe[0]}, out_w{out_pipe[1]};
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
        out.error = std::strerror(errno);
        return out;
    }
    Fd err_r{err_pipe[0]}, err_w{err_pipe[1]};

    // The program's environment, with NODE_PATH pointing at the driver's modules.
    std::vector<std::string> env_strings;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "NODE_PATH=", 10) != 0) env_strings.emplace_back(*e);
    env_strings.push_back("NODE_PATH=" + fs::to_utf8(settings_.node_modules));
    std::vector<char*> envp;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);

    std::vector<std::string> args = {
        settings_.node,  fs::to_utf8(script),         url, fs::to_utf8(settings_.browser),
        proxy.address(), ::geteuid() == 0 ? "1" : "0"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out_w.fd, 1);
    posix_spawn_file_actions_adddup2(&actions, err_w.fd, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, dir.path.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Its own process group, so the browser's processes can be ended with it.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    pid_t pid = -1;
    const int rc =
        ::posix_spawnp(&pid, settings_.node.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(out_w.fd);
    out_w.fd = -1;
    ::close(err_w.fd);
    err_w.fd = -1;
    if (rc != 0) {
        out.error = "无法启动 Node.js (" + settings_.node + "): " + std::strerror(rc);
        return out;
    }

    std::string stdout_text, stderr_text;
    bool too_large = false, timed_out = false;
    const auto deadline = std::chrono::steady_clock::now() + settings_.timeout;
    pollfd fds[2] = {{out_r.fd, POLLIN, 0}, {err_r.fd, POLLIN, 0}};
    int open_streams = 2;
    char buf[65536];
    while (open_streams > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timed_out = true;
            break;
        }
        if (::poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 1000))) < 0 &&
            errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n <= 0) {
                fds[i].fd = -1;
                --open_streams;
                continue;
            }
            std::string& sink = i == 0 ? stdout_text : stderr_text;
            if (i == 0 && sink.size() + static_cast<std::size_t>(n) > settings_.max_bytes) {
                too_large = true;
                open_streams = 0;
                break;
            }
            if (i == 1 && sink.size() > 4096) continue;
            sink.append(buf, static_cast<std::size_t>(n));
        }
    }
    // The whole tree goes: Node.js and every browser process it started.
    ::kill(-pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);

    if (timed_out) {
        out.error = "超时 (" + std::to_string(settings_.timeout.count()) + " 秒)";
        return out;
    }
    if (too_large) {
        out.error = "页面超过大小上限";
        return out;
    }
    // A refusal by the guard says most; a host that did not resolve comes next.
    auto refusals = proxy.refusals();
    std::stable_partition(refusals.begin(), refusals.end(),
                          [](const std::string& m) { return m.starts_with("拒绝"); });
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        if (WIFEXITED(status) && WEXITSTATUS(status) == 127) {
            out.error = "未找到 Node.js";
        } else {
            out.error = stderr_text.empty() ? "Node.js 异常退出" : stderr_text.substr(0, 500);
        }
        if (!refusals.empty()) out.error = refusals.front();
        return out;
    }
    out.html = decode_page(stdout_text, "text/html; charset=utf-8").text;
    // The page itself was refused (what came is the proxy's refusal, not the page).
    if (out.html.size() <= 500 && !refusals.empty()) {
        out.html.clear();
        out.error = refusals.front();
    }
    return out;
}

}  // namespace tv::web2local
