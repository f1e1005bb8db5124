#include "core/startup.hpp"

#include <pthread.h>
#include <signal.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

#include "common/log.hpp"
#include "common/paths.hpp"
#include "common/text.hpp"
#include "core/app_factory.hpp"
#include "core/initialize.hpp"
#include "core/listeners.hpp"
#include "core/ports.hpp"
#include "core/services.hpp"

namespace tv::core {
namespace {

const std::string kRule(60, '=');

// TV_MAX_BODY_BYTES sets the request body limit (default 1 GiB); TV_HEADER_TIMEOUT_SECONDS
// how long an idle or header-dribbling connection is kept (default 60 s).
http::ServerOptions server_options_from_env() {
    http::ServerOptions o;
    if (const char* v = std::getenv("TV_MAX_BODY_BYTES"); v && *v) {
        auto n = text::parse_int(v);
        if (n && *n > 0)
            o.max_body_bytes = static_cast<std::uint64_t>(*n);
        else
            log::line(std::string("⚠️ 环境变量 TV_MAX_BODY_BYTES 无效: ") + v +
                      "，使用默认值");
    }
    if (const char* v = std::getenv("TV_HEADER_TIMEOUT_SECONDS"); v && *v) {
        auto n = text::parse_int(v);
        if (n && *n > 0 && *n < 86400) o.header_timeout = std::chrono::seconds(*n);
    }
    return o;
}

// Stop signals are taken by the main thread with sigwait, so they must be blocked in
// every thread, which inherit the mask from here.
sigset_t block_stop_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    ::signal(SIGPIPE, SIG_IGN);  // a closed console or peer must not end the server
    return set;
}

int console_mode(const Paths& paths, http::Server& server, data::DataStore& store,
                 const sigset_t& stop_signals) {
    log::line("⚠️ 未检测到图形界面环境，使用控制台模式运行");
    PortChoice ports = choose_ports(PortRequest::from_env(), can_bind_port);

    log::line("\n" + kRule);
    log::line("Tessivar - 控制台模式");
    log::line(kRule);
    if (ports.http_ok) {
        log::line("启动 HTTP 服务器在端口 " + std::to_string(ports.http_port));
        run_server(server, paths, ports.http_port, false);
        log::line("HTTP 访问地址: http://localhost:" + std::to_string(ports.http_port));
    } else {
        log::line("⚠️ 端口 " + std::to_string(ports.http_port) + " 无法绑定，跳过HTTP服务");
    }
    if (ports.https_ok) {
        log::line("启动 HTTPS 服务器在端口 " + std::to_string(ports.https_port));
        run_server(server, paths, ports.https_port, true);
        log::line("HTTPS 访问地址: https://localhost:" + std::to_string(ports.https_port) +
                  " (手势识别等AI场景使用)");
    } else {
        log::line("⚠️ 端口 " + std::to_string(ports.https_port) + " 无法绑定，跳过HTTPS服务");
    }
    log::line("请勿关闭此窗口，否则服务将停止");
    log::line(kRule + "\n");

    int sig = 0;
    while (sigwait(&stop_signals, &sig) != 0) {
    }
    log::line("🛑 收到停止信号，服务正在停止...");
    server.stop();
    // Changes wait up to a minute for the auto-save pass: write them before leaving.
    store.shutdown();
    log::line("👋 服务已停止");
    log::uninstall();
    // End the way the interruption asks, so callers see the usual status.
    ::signal(sig, SIG_DFL);
    pthread_sigmask(SIG_UNBLOCK, &stop_signals, nullptr);
    ::raise(sig);
    return 128 + sig;
}

}  // namespace

int run_startup() {
    const sigset_t stop_signals = block_stop_signals();
    const Paths paths = Paths::for_program_folder(Paths::executable_folder());
    try {
        log::install(paths.logs_folder());
        initialize_folders(paths);

        Services services(paths);
        try {
            if (!initialize_system(paths, *services.data)) return 1;
        } catch (const std::exception& e) {
            log::line(std::string("❌ 数据初始化失败: ") + e.what());
            return 1;
        }
        log::line("✅ 数据初始化成功");

        auto app = build_app(services, session_secret_from_env());
        http::Server server(*app, server_options_from_env());
        // No desktop toolkit in this build: console mode.
        return console_mode(paths, server, *services.data, stop_signals);
    } catch (const std::exception& e) {
        log::line(std::string("程序发生未捕获的异常:\n") + e.what());
        return 1;
    } catch (...) {
        log::line("程序发生未捕获的异常:\n未知错误");
        return 1;
    }
}

}  // namespace tv::core
