/*
 * Drives a Node.js script that controls Chromium, to render a page or to try out a written copy.
 * fetch() and check_copy() take the same path: missing_tool(), a temporary folder, a proxy, one
 * JSON argument, run_node(), run_failure(), then result.json read back from the folder. They
 * differ in the proxy: fetch() uses a GuardProxy and later matches its refusals against the hosts
 * the page asked for, while check_copy() names a port that accepts nothing. Failures come back as
 * text in the error field. Recorded bodies stay as files in the temporary folder, so the returned
 * loads share its ownership.
 */
#include "web2local/headless_fetch.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>

#include "common/fs.hpp"
#include "common/json.hpp"
#include "common/text.hpp"
#include "common/unique_fd.hpp"
#include "web2local/guard_proxy.hpp"
#include "web2local/headless_script.hpp"
#include "web2local/node_runner.hpp"
#include "web2local/page_decoding.hpp"
#include "web2local/resources/url_ref.hpp"

namespace tv::web2local {
namespace {

// Tail of the messages about a missing tool, used by both missing_tool() and run_failure().
constexpr const char* kReadme = "，见 README 的“复制网页”一节";
// The copy is served under a name that can never resolve: nothing reaches a real host.
constexpr const char* kCopyOrigin = "http://copy.tessivar.invalid";

// A port on 127.0.0.1 that refuses every connection (bound, never listening): the proxy of
// the offline check, so nothing the copy asks for can leave even past the script's routing.
class ClosedPort {
  public:
    // The port in addr is 0, so bind() lets the kernel pick a free one and getsockname() reads
    // back which it was.
    ClosedPort() {
        fd_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (fd_ && ::bind(fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&addr), &len) == 0)
            port_ = ntohs(addr.sin_port);
    }
    int port() const { return port_; }

  private:
    // Stays open for the object's whole life, so the port cannot go to another program while the
    // browser runs.
    UniqueFd fd_;
    // Stays 0 when socket, bind or getsockname fails; check_copy() then gives up before starting
    // the browser.
    int port_ = 0;
};

// The host of an address as the proxy sees it: lower case, without port or user part.
std::string host_of(const std::string& url) {
    std::string hp = text::lower_ascii(url_host_port(url));
    // An IPv6 host keeps its brackets: "[::1]:8080" gives "[::1]". Cutting at the last colon
    // instead would break "[::1]" inside the address.
    if (hp.starts_with("[")) return hp.substr(0, hp.find(']') + 1);
    // "example.com:443" gives "example.com"; without a colon rfind() returns npos and the whole
    // string is kept.
    return hp.substr(0, hp.rfind(':'));
}

// The run's failure as one line, or "" when it ended well.
std::string run_failure(const NodeRun& run, const HeadlessSettings& s) {
    // The order matters: after a spawn error or a timeout run_node() sets no exit code, so those
    // two are told apart before the exit code is looked at. Exit code 3 comes before the general
    // case because it has its own advice.
    if (!run.spawn_error.empty()) return "无法启动 Node.js: " + run.spawn_error;
    if (run.timed_out) return "超时 (" + std::to_string(s.timeout.count()) + " 秒)";
    if (run.exited && run.exit_code == kNoPlaywrightExit)
        return std::string(
                   "未找到 playwright-core：请在程序的 tools/headless-fetch 文件夹运行 "
                   "npm ci，或用 TV_NODE_MODULES 指明它所在的文件夹") +
               kReadme;
    if (run.exited && run.exit_code == 0) return "";
    // Reached by a nonzero exit code and also by a process that a signal ended, for which
    // run_node() leaves exited unset.
    return run.error_output.empty() ? "浏览器异常退出" : "浏览器渲染失败: " + run.error_output;
}

// A missing file, broken JSON and a value that is not an object all give nullopt, so callers can
// look up keys in the result without testing its type.
std::optional<Json> read_result(const std::filesystem::path& folder) {
    auto text = fs::read_file(folder / "result.json");
    if (!text) return std::nullopt;
    auto j = json::try_parse(*text);
    if (!j || !j->is_object()) return std::nullopt;
    return j;
}

// Turns the script's "loads" list into records. A response whose body was not kept still gets a
// record, with the reason in skipped and no body_file.
std::vector<RecordedLoad> loads_of(const Json& result, const std::filesystem::path& folder) {
    std::vector<RecordedLoad> out;
    const auto it = result.find("loads");
    if (it == result.end() || !it->is_array()) return out;
    for (const Json& e : *it) {
        if (!e.is_object()) continue;
        RecordedLoad l;
        l.url = json::string_or(e, "url");
        // Earlier addresses of a redirected request, nearest first: when a leads to b and b to c,
        // url is c and requested is [b, a].
        if (auto r = e.find("requested"); r != e.end() && r->is_array())
            for (const Json& u : *r)
                if (u.is_string()) l.requested.push_back(u.get<std::string>());
        l.status = e.value("status", 0L);
        l.type = json::string_or(e, "type");
        l.content_type = json::string_or(e, "contentType");
        l.frame_url = json::string_or(e, "frameUrl");
        l.depth = e.value("depth", 0);
        l.document = e.value("document", false);
        l.skipped = json::string_or(e, "skipped");
        const std::string file = json::string_or(e, "file");
        // Only the script's own plain names, never a path.
        if (!file.empty() && fs::is_plain_name(file)) l.body_file = folder / file;
        if (!l.url.empty()) out.push_back(std::move(l));
    }
    return out;
}

// Keeps the script's order. fetch() also uses these addresses to decide which refusals belong to
// the page.
std::vector<std::pair<std::string, std::string>> failed_of(const Json& result) {
    std::vector<std::pair<std::string, std::string>> out;
    const auto it = result.find("failed");
    if (it == result.end() || !it->is_array()) return out;
    for (const Json& e : *it)
        if (e.is_object())
            out.emplace_back(json::string_or(e, "url"), json::string_or(e, "reason"));
    return out;
}

// Must match the words the script passes to note(). Anything else, "missing" included, becomes
// kMissing, so a new kind in the script needs its own branch here.
OfflineProblem::Kind kind_of(const std::string& kind) {
    if (kind == "outside") return OfflineProblem::Kind::kOutside;
    if (kind == "failed") return OfflineProblem::Kind::kFailed;
    if (kind == "error") return OfflineProblem::Kind::kScriptError;
    return OfflineProblem::Kind::kMissing;
}

}  // namespace

// Reports the first tool that is missing, in the order Node.js, playwright-core, browser; with two
// missing, the second shows up only once the first is there.
std::string HeadlessFetcher::missing_tool() const {
    std::error_code ec;
    if (!program_found(settings_.node))
        return std::string(
                   "未找到 Node.js：请安装 Node.js（Debian: sudo apt-get install "
                   "nodejs），或用 TV_NODE 指明它的位置") +
               kReadme;
    // Tests only that the package's file exists; a package that is there but fails to load shows
    // up later as exit code 3. With ec, an unreadable folder counts as missing instead of
    // throwing.
    if (!std::filesystem::exists(settings_.node_modules / "playwright-core" / "package.json", ec))
        return std::string(
                   "未找到 playwright-core：请在程序的 tools/headless-fetch 文件夹运行 "
                   "npm ci，或用 TV_NODE_MODULES 指明它所在的文件夹") +
               kReadme;
    // Unlike Node.js, the browser is not searched for in PATH: the setting is tested as a path
    // just as it stands.
    if (settings_.browser.empty() || ::access(settings_.browser.c_str(), X_OK) != 0)
        return std::string(
                   "未找到 Chromium 浏览器：请安装 Chromium（Debian: sudo apt-get "
                   "install chromium），或用 TV_CHROMIUM 指明它的位置") +
               kReadme;
    return "";
}

HeadlessResult HeadlessFetcher::fetch(const std::string& url, const RecordLimits* record) const {
    HeadlessResult out;
    if (out.error = missing_tool(); !out.error.empty()) return out;
    // Shared because recorded bodies are files in this folder: RecordedLoads takes a share at the
    // end and keeps them on disk after the call. Without recording, the folder is deleted on
    // return.
    auto folder = std::make_shared<TempFolder>();
    if (folder->path().empty()) {
        out.error = "无法创建临时文件夹";
        return out;
    }
    // Has to outlive run_node(), since the browser's connections go through it, and its refusals
    // are read after the run.
    GuardProxy proxy(guard_);
    // The script's own waits add up to at most 45 + 10 + 2 + 6 (40 scroll steps of 150 ms) + 5 =
    // 68 s, below the default timeout of 90 s; raise them together. Chromium does not start as
    // root with its sandbox on, hence noSandbox.
    Json arg = {{"mode", "render"},
                {"url", url},
                {"browser", fs::to_utf8(settings_.browser)},
                {"proxy", proxy.address()},
                {"noSandbox", ::geteuid() == 0},
                {"out", fs::to_utf8(folder->path())},
                {"gotoMs", 45000},
                {"settleMs", 10000},
                {"record", nullptr}};
    // While "record" is null the script neither listens for responses nor scrolls through the
    // page.
    if (record)
        arg["record"] = {{"maxFiles", record->max_files},
                         {"maxFileBytes", record->max_file_bytes},
                         {"maxTotalBytes", record->max_total_bytes}};
    const NodeRun run = run_node({settings_.node, settings_.node_modules, settings_.timeout},
                                 folder->path(), kHeadlessScript, json::dump(arg, -1));

    // Refusals of hosts the page itself asked for; the rest came from the browser's own
    // traffic and say nothing about the page.
    const auto refusals = proxy.refusals();
    // Gives the first message for a host, or "" when it was not refused. The host must have the
    // form host_of() returns.
    auto refusal_for = [&](const std::string& host) -> std::string {
        for (const auto& r : refusals)
            if (r.host == host) return r.message;
        return "";
    };
    // Looked up before the failure checks because a refused page address also makes the run fail
    // or return an error status, and the guard's message then names the real cause.
    const std::string page_refusal = refusal_for(host_of(url));

    if (std::string why = run_failure(run, settings_); !why.empty()) {
        out.error = page_refusal.empty() ? why : page_refusal;
        return out;
    }
    const auto result = read_result(folder->path());
    if (!result) {
        out.error = "浏览器没有给出结果";
        return out;
    }
    const long status = result->value("status", 0L);
    // Status 0, which the script gives when the navigation had no response object, passes as well
    // as 2xx.
    if (status >= 400) {
        out.error =
            !page_refusal.empty() ? page_refusal : "页面返回 HTTP " + std::to_string(status);
        return out;
    }
    std::error_code ec;
    // On an error file_size() returns the largest possible value, so the comparison is true and
    // only the later test of ec keeps an unreadable file from being reported as too large.
    if (std::filesystem::file_size(folder->path() / "page.html", ec) > settings_.max_bytes && !ec) {
        out.error = "页面超过大小上限";
        return out;
    }
    // The script writes the page as UTF-8 whatever charset it was sent in, so UTF-8 is named here
    // explicitly.
    out.html = decode_page(fs::read_file(folder->path() / "page.html").value_or(""),
                           "text/html; charset=utf-8")
                   .text;
    out.final_url = json::string_or(*result, "finalUrl", url);
    out.failed = failed_of(*result);
    // Hosts the page asked for, from failed requests and recorded responses. Without recording
    // loads is empty, and only the failed requests count.
    std::set<std::string> hosts;
    for (const auto& [u, why] : out.failed) hosts.insert(host_of(u));
    auto loads = loads_of(*result, folder->path());
    for (const auto& l : loads) hosts.insert(host_of(l.url));
    std::set<std::string> told;
    // Keeps the proxy's order and one message per host: three refusals of one host the page used
    // give one line. A host not in hosts is left out and never enters told.
    for (const auto& r : refusals)
        if (hosts.count(r.host) && told.insert(r.host).second) out.refused.push_back(r.message);
    // Comes last because it moves loads away, after its hosts have been collected.
    if (record) out.loads = std::make_shared<RecordedLoads>(std::move(loads), folder);
    return out;
}

OfflineCheck HeadlessFetcher::check_copy(const CopyLocation& copy) const {
    OfflineCheck out;
    if (out.error = missing_tool(); !out.error.empty()) return out;
    // A plain local is enough here: the outcome holds only strings, nothing that points into the
    // folder.
    TempFolder folder;
    ClosedPort closed;
    // Without a port there would be no proxy to name, so the browser is not started at all.
    if (folder.path().empty() || closed.port() == 0) {
        out.error = "无法创建临时文件夹";
        return out;
    }
    // The script opens origin + prefix + page, then cuts the prefix off each requested path and
    // looks for the rest below root: with prefix "/x/t/", "/x/t/a/b.css" is read from
    // root/a/b.css. Its waits add up to 30 + 6 + 6 + 3 + 0.5 = 45.5 s.
    const Json arg = {{"mode", "check"},
                      {"browser", fs::to_utf8(settings_.browser)},
                      {"proxy", "127.0.0.1:" + std::to_string(closed.port())},
                      {"noSandbox", ::geteuid() == 0},
                      {"out", fs::to_utf8(folder.path())},
                      {"origin", kCopyOrigin},
                      {"root", fs::to_utf8(copy.root)},
                      {"prefix", copy.prefix},
                      {"page", copy.page},
                      {"gotoMs", 30000},
                      {"settleMs", 6000}};
    const NodeRun run = run_node({settings_.node, settings_.node_modules, settings_.timeout},
                                 folder.path(), kHeadlessScript, json::dump(arg, -1));
    if (std::string why = run_failure(run, settings_); !why.empty()) {
        out.error = why;
        return out;
    }
    const auto result = read_result(folder.path());
    if (!result) {
        out.error = "浏览器没有给出结果";
        return out;
    }
    // Set only once a result was read. It tells an empty problems list of a finished check from
    // that of a check that never ran.
    out.ran = true;
    if (auto it = result->find("problems"); it != result->end() && it->is_array())
        for (const Json& p : *it)
            if (p.is_object())
                out.problems.push_back({kind_of(json::string_or(p, "kind")),
                                        json::string_or(p, "address"),
                                        json::string_or(p, "detail")});
    return out;
}

}  // namespace tv::web2local
