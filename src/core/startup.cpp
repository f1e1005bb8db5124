#include "core/startup.hpp"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "common/log.hpp"
#include "common/paths.hpp"
#include "common/text.hpp"
#include "core/app_factory.hpp"
#include "core/desktop_host.hpp"
#include "core/initialize.hpp"
#include "core/listeners.hpp"
#include "core/port_prompt.hpp"
#include "core/ports.hpp"
#include "core/services.hpp"
#include "core/startup_texts.hpp"
#include "core/window_settings.hpp"

#ifdef TESSIVAR_HAVE_QT
#include "core/gui/desktop.hpp"
#endif

namespace tv::core {
namespace {

const std::string kRule(60, '=');

// A positive whole number from the environment, at most max; nullopt (with a console line
// when the value is there but unusable) otherwise.
std::optional<long long> positive_setting(const char* name, long long max) {
    const char* v = std::getenv(name);
    if (!v || !*v) return std::nullopt;
    auto n = text::parse_int(v);
    if (n && *n > 0 && *n <= max) return *n;
    log::line(std::string("⚠️ 环境变量 ") + name + " 无效: " + v + "，使用默认值");
    return std::nullopt;
}

// The connection settings (see the README's table): body limits for uploads and for every
// other body, connections per client address, and how long a request may take to arrive.
http::ServerOptions server_options_from_env() {
    http::ServerOptions o;
    constexpr long long kNoLimit = std::numeric_limits<long long>::max();
    if (auto n = positive_setting("TV_MAX_BODY_BYTES", kNoLimit))
        o.max_body_bytes = static_cast<std::uint64_t>(*n);
    if (auto n = positive_setting("TV_MAX_JSON_BODY_BYTES", kNoLimit))
        o.max_data_body_bytes = static_cast<std::uint64_t>(*n);
    // No body may pass the overall limit, whatever its kind.
    o.max_data_body_bytes = std::min(o.max_data_body_bytes, o.max_body_bytes);
    if (auto n = positive_setting("TV_UPLOAD_MEMORY_BYTES", kNoLimit))
        o.upload_memory_bytes = static_cast<std::uint64_t>(*n);
    if (auto n = positive_setting("TV_UPLOAD_SPOOL_FROM_BYTES", kNoLimit))
        o.spool_from_bytes = static_cast<std::uint64_t>(*n);
    if (auto n = positive_setting("TV_MAX_CONNECTIONS_PER_ADDRESS", 1'000'000))
        o.max_connections_per_address = static_cast<std::size_t>(*n);
    if (auto n = positive_setting("TV_HEADER_TIMEOUT_SECONDS", 86399))
        o.header_timeout = std::chrono::seconds(*n);
    if (auto n = positive_setting("TV_BODY_GRACE_SECONDS", 86399))
        o.body_grace = std::chrono::seconds(*n);
    if (auto n = positive_setting("TV_BODY_MIN_RATE_BYTES", kNoLimit))
        o.body_min_bytes_per_second = static_cast<std::uint64_t>(*n);
    if (auto n = positive_setting("TV_IO_THREADS", 64)) o.io_threads = static_cast<std::size_t>(*n);
    return o;
}

// Stop signals are taken by the main thread (sigwait, or the desktop's event loop), so
// they must be blocked in every thread, which inherit the mask from here.
sigset_t block_stop_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    ::signal(SIGPIPE, SIG_IGN);  // a closed console or peer must not end the server
    return set;
}

// The desktop, opened on first need (an error dialog or the window) and at most once.
class LazyDesktop {
  public:
    explicit LazyDesktop(const sigset_t& stop_signals) : stop_signals_(stop_signals) {}

    DesktopHost* get() {
        if (!tried_) {
            tried_ = true;
#ifdef TESSIVAR_HAVE_QT
            host_ = gui::open_desktop(stop_signals_);
#endif
        }
        return host_.get();
    }

  private:
    sigset_t stop_signals_;
    bool tried_ = false;
    std::unique_ptr<DesktopHost> host_;
};

// An error dialog where the desktop can show one; the exit code stays the same if not.
void show_error_if_possible(LazyDesktop& desktop, std::string_view title, const std::string& text) {
    try {
        if (DesktopHost* d = desktop.get()) d->show_error(std::string(title), text);
    } catch (...) {
    }
}

// Unsaved teacher data would otherwise wait for an auto-save pass that never comes.
void stop_in_order(http::Server& server, data::DataStore& store) {
    server.stop();
    store.shutdown();
    log::line("👋 服务已停止");
    log::uninstall();
}

// Ends the way the interruption asks, so callers see the usual status.
int end_by_signal(int sig, const sigset_t& stop_signals) {
    log::flush();  // the signal ends the process without running destructors
    ::signal(sig, SIG_DFL);
    pthread_sigmask(SIG_UNBLOCK, &stop_signals, nullptr);
    ::raise(sig);
    return 128 + sig;
}

int console_mode(const Paths& paths, http::Server& server, data::DataStore& store,
                 ListeningPorts& listening, const sigset_t& stop_signals) {
    log::line("⚠️ 未检测到图形界面环境，使用控制台模式运行");
    PortChoice ports = choose_ports(PortRequest::from_env(), can_bind_port);

    log::line("\n" + kRule);
    log::line("Tessivar - 控制台模式");
    log::line(kRule);
    if (ports.http_ok) {
        log::line("启动 HTTP 服务器在端口 " + std::to_string(ports.http_port));
        if (run_server(server, paths, ports.http_port, false)) listening.http = ports.http_port;
        log::line("HTTP 访问地址: http://localhost:" + std::to_string(ports.http_port));
    } else {
        log::line("⚠️ 端口 " + std::to_string(ports.http_port) + " 无法绑定，跳过HTTP服务");
    }
    if (ports.https_ok) {
        log::line("启动 HTTPS 服务器在端口 " + std::to_string(ports.https_port));
        if (run_server(server, paths, ports.https_port, true)) listening.https = ports.https_port;
        log::line("HTTPS 访问地址: https://localhost:" + std::to_string(ports.https_port) +
                  " (手势识别等AI场景使用)");
    } else {
        log::line("⚠️ 端口 " + std::to_string(ports.https_port) + " 无法绑定，跳过HTTPS服务");
    }
    // localhost reaches no tablet: name the addresses the class can open.
    if (listening.http)
        for (const auto& ip : lan_ipv4_addresses())
            log::line("学生访问地址: " + generate_access_url(ip, listening.http));
    log::line("请勿关闭此窗口，否则服务将停止");
    log::line(kRule + "\n");

    int sig = 0;
    while (sigwait(&stop_signals, &sig) != 0) {
    }
    log::line("🛑 收到停止信号，服务正在停止...");
    stop_in_order(server, store);
    return end_by_signal(sig, stop_signals);
}

int desktop_mode(DesktopHost& desktop, const Paths& paths, http::Server& server,
                 data::DataStore& store, ListeningPorts& listening, const sigset_t& stop_signals) {
    const PortOutcome chosen = choose_ports_asking(PortRequest::from_env(), can_bind_port, desktop);
    if (int sig = desktop.stop_signal()) return end_by_signal(sig, stop_signals);
    if (chosen.exit_code) return *chosen.exit_code;
    const PortChoice& ports = chosen.ports;

    const std::vector<std::string> ips = get_local_ips();
    const std::string main_ip = ips.empty() ? "127.0.0.1" : ips.front();
    log::line("\n" + kRule);
    log::line("Tessivar");
    log::line(kRule);
    if (ports.http_ok) {
        log::line("启动 HTTP 服务器在端口 " + std::to_string(ports.http_port));
        if (run_server(server, paths, ports.http_port, false)) listening.http = ports.http_port;
        log::line("HTTP 访问地址: http://" + main_ip + ":" + std::to_string(ports.http_port));
    } else {
        log::line("⚠️ 端口 " + std::to_string(ports.http_port) + " 已被占用，跳过HTTP服务");
    }
    if (ports.https_ok) {
        log::line("启动 HTTPS 服务器在端口 " + std::to_string(ports.https_port));
        if (run_server(server, paths, ports.https_port, true)) listening.https = ports.https_port;
        log::line("HTTPS 访问地址: https://" + main_ip + ":" + std::to_string(ports.https_port) +
                  " (手势识别等AI场景使用)");
    } else {
        log::line("⚠️ 端口 " + std::to_string(ports.https_port) + " 已被占用，跳过HTTPS服务");
    }
    log::line("请勿关闭此窗口，否则服务将停止");
    log::line(kRule + "\n");

    const WindowContent content{ips,
                                ports.http_port,
                                ports.https_port,
                                std::string(kDescription),
                                paths.resource_dir,
                                WindowSettings::from_env()};
    const int sig = desktop.create_gui(content);
    if (sig) log::line("🛑 收到停止信号，服务正在停止...");
    stop_in_order(server, store);
    return sig ? end_by_signal(sig, stop_signals) : 0;
}

}  // namespace

// The fixed first line is the program's own text; only the failure after it is escaped.
static void log_uncaught(const std::string& text) {
    const auto nl = text.find('\n');
    log::write(text.substr(0, nl + 1));
    log::line(text.substr(nl + 1));
}

int run_startup() {
    // Whatever way start-up ends, the lines still waiting for the log's writer get out.
    struct FlushLogOnReturn {
        ~FlushLogOnReturn() { log::flush(); }
    } flush_log_on_return;
    const sigset_t stop_signals = block_stop_signals();
    const Paths paths = Paths::for_program_folder(Paths::executable_folder());
    // Outlives everything below: the error dialogs may need it after a failure.
    LazyDesktop desktop(stop_signals);
    try {
        log::install(paths.logs_folder());
        initialize_folders(paths);

        Services services(paths);
        try {
            if (!initialize_system(paths, *services.data)) return 1;
        } catch (const std::exception& e) {
            log::line(std::string("❌ 数据初始化失败: ") + e.what());
            show_error_if_possible(desktop, kInitFailedTitle,
                                   init_failure_text(e.what(), log::current_file()));
            return 1;
        }
        log::line("✅ 数据初始化成功");

        http::ServerOptions options = server_options_from_env();
        // Large uploads wait here while they arrive (nameless files: nothing stays).
        options.upload_spool_folder = paths.exe_dir / "upload-spool";
        services.max_upload_bytes = options.max_body_bytes;
        auto app = build_app(services, session_secret_from_env());
        http::Server server(*app, options);
        if (DesktopHost* d = desktop.get())
            return desktop_mode(*d, paths, server, *services.data, services.ports, stop_signals);
        return console_mode(paths, server, *services.data, services.ports, stop_signals);
    } catch (const std::exception& e) {
        const std::string text = uncaught_failure_text(e.what());
        log_uncaught(text);
        show_error_if_possible(desktop, kProgramErrorTitle, text);
        return 1;
    } catch (...) {
        const std::string text = uncaught_failure_text("未知错误");
        log_uncaught(text);
        show_error_if_possible(desktop, kProgramErrorTitle, text);
        return 1;
    }
}

}  // namespace tv::core
