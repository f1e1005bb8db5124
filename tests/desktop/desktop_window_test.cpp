// The built program on a private X server, driven the way a teacher would: the window
// comes up with the banner, has its fixed size, shows a QR code of the first address;
// closing asks first, Cancel keeps serving, OK ends with status 0. The start-up dialogs
// (port choice, program error) answer with their exit codes. A display that cannot be
// reached falls back to console mode.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/listeners.hpp"
#include "desktop/x_session.hpp"
#include "socket/http_client.hpp"
#include "socket/program_fixture.hpp"

namespace tv::desktoptest {
namespace {

using sockettest::http_url;
using sockettest::HttpClient;
using sockettest::PortBlocker;
using sockettest::Program;
using sockettest::ProgramFolder;

const std::string kWindowTitle = "Larkspan网站AI生成发布系统";

#define SKIP_WITHOUT_DESKTOP()                                                    \
    do {                                                                          \
        if (!kBuiltWithQt) GTEST_SKIP() << "built without Qt: console mode only"; \
        for (const char* tool : {"Xvfb", "xdotool"})                              \
            if (!have_tool(tool)) GTEST_SKIP() << tool << " is not installed";    \
    } while (0)

#ifdef TV_HAVE_QT
constexpr bool kBuiltWithQt = true;
#else
constexpr bool kBuiltWithQt = false;
#endif

std::map<std::string, std::string> desktop_env(const std::string& display, int http, int https) {
    return {{"DISPLAY", display},
            {"HTTP_PORT", std::to_string(http)},
            {"HTTPS_PORT", std::to_string(https)}};
}

bool exited_with(const std::optional<int>& status, int code) {
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == code;
}

// A free port P whose P+1 is free too (the port dialog's pair).
std::optional<int> free_port_pair() {
    for (int attempt = 0; attempt < 50; ++attempt) {
        const int p = sockettest::pick_free_port();
        if (p < 65535 && core::can_bind_port(p) && core::can_bind_port(p + 1)) return p;
    }
    return std::nullopt;
}

// The decoded QR code(s) in a picture, when zbarimg is there.
std::optional<std::string> decode_qr(const std::filesystem::path& png,
                                     const std::filesystem::path& out) {
    auto st = run_tool({"zbarimg", "--raw", "-q", png.string()}, "", out);
    if (!st || !WIFEXITED(*st) || WEXITSTATUS(*st) != 0) return std::nullopt;
    std::string text = sockettest::read_file(out);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

TEST(DesktopWindow, ShowsTheWindowCancelKeepsServingOkEndsWithZero) {
    SKIP_WITHOUT_DESKTOP();
    Xvfb x;
    ASSERT_TRUE(x.start()) << x.why();
    ProgramFolder folder;
    auto [http, https] = sockettest::pick_two_free_ports();
    Program program(folder, desktop_env(x.display(), http, https));
    program.start();
    ASSERT_TRUE(program.wait_ready()) << program.output();
    const std::string banner = sockettest::kRule + "\nTessivar\n" + sockettest::kRule + "\n";
    EXPECT_NE(program.output().find(banner), std::string::npos) << program.output();
    EXPECT_EQ(program.output().find("控制台模式"), std::string::npos);

    XClient xc(x.display());
    ASSERT_TRUE(xc.connected());
    auto alive = [&] { return program.running(); };
    auto window = xc.wait_for_window(kWindowTitle, alive);
    ASSERT_TRUE(window) << program.output();
    EXPECT_EQ(xc.size_of(*window), std::make_pair(900, 1000));

    // The picture a person sees: the whole window, and its QR code leads to the first
    // HTTP address. The window may still be painting: try a few times.
    const auto shot = std::filesystem::path(TV_BUILD_DIR) / "desktop_window.png";
    const auto ips = core::get_local_ips();
    const bool has_address = !ips.empty() && ips.front() != "无法获取 IP";
    const std::string first_http = core::generate_access_url(ips.front(), http, false);
    bool shot_ok = false, qr_ok = !have_tool("zbarimg") || !has_address;
    for (int attempt = 0; attempt < 40 && !(shot_ok && qr_ok); ++attempt) {
        auto st = run_tool({"import", "-window", std::to_string(*window), "png:" + shot.string()},
                           x.display());
        shot_ok = st && WIFEXITED(*st) && WEXITSTATUS(*st) == 0 &&
                  png_size(shot) == std::make_pair(900, 1000);
        if (!qr_ok) qr_ok = decode_qr(shot, folder.path() / "qr.txt") == first_http;
        if (!(shot_ok && qr_ok)) std::this_thread::sleep_for(250ms);
    }
    EXPECT_TRUE(shot_ok) << "screenshot of 900x1000 expected";
    EXPECT_TRUE(qr_ok) << "QR code should read " << first_http;

    // Cancel: the box goes away, the window stays, the server answers.
    xc.request_close(*window);
    ASSERT_TRUE(xc.answer("退出", {"Escape"}, alive)) << program.output();
    EXPECT_TRUE(program.running());
    EXPECT_FALSE(xc.windows_titled(kWindowTitle).empty());
    HttpClient client;
    auto reply = client.fetch(http_url(http, "/"));
    EXPECT_TRUE(reply.ok()) << reply.error;
    EXPECT_EQ(reply.status, 200);

    // OK: the process ends with status 0, after an orderly stop.
    xc.request_close(*window);
    ASSERT_TRUE(xc.answer("退出", {"Return"}, alive)) << program.output();
    auto status = program.wait_exit();
    EXPECT_TRUE(exited_with(status, 0)) << program.output();
    EXPECT_NE(program.output().find("👋 服务已停止"), std::string::npos);
}

TEST(DesktopDialogs, PortDialogCancelledEndsWithZero) {
    SKIP_WITHOUT_DESKTOP();
    Xvfb x;
    ASSERT_TRUE(x.start()) << x.why();
    ProgramFolder folder;
    auto [http, https] = sockettest::pick_two_free_ports();
    PortBlocker b1(http), b2(https);
    ASSERT_TRUE(b1.ok() && b2.ok());
    Program program(folder, desktop_env(x.display(), http, https));
    program.start();
    XClient xc(x.display());
    ASSERT_TRUE(xc.connected());
    ASSERT_TRUE(xc.answer("端口选择", {"Escape"}, [&] { return program.running(); }))
        << program.output();
    auto status = program.wait_exit();
    EXPECT_TRUE(exited_with(status, 0)) << program.output();
    const std::string out = program.output();
    const auto both = out.find("端口 80/8080 和 443/8443 都无法绑定，请先释放端口或检查权限\n");
    const auto cancelled = out.find("用户取消了操作，程序将退出\n");
    EXPECT_NE(both, std::string::npos) << out;
    EXPECT_NE(cancelled, std::string::npos) << out;
    EXPECT_LT(both, cancelled);
}

TEST(DesktopDialogs, PortFromTheDialogServesHttpAndHttpsNextToIt) {
    SKIP_WITHOUT_DESKTOP();
    Xvfb x;
    ASSERT_TRUE(x.start()) << x.why();
    ProgramFolder folder;
    auto [http, https] = sockettest::pick_two_free_ports();
    PortBlocker b1(http), b2(https);
    ASSERT_TRUE(b1.ok() && b2.ok());
    auto chosen = free_port_pair();
    ASSERT_TRUE(chosen);
    Program program(folder, desktop_env(x.display(), http, https));
    program.start();
    XClient xc(x.display());
    ASSERT_TRUE(xc.connected());
    auto alive = [&] { return program.running(); };
    std::vector<std::string> keys = {"ctrl+a"};  // replaces the example port shown
    for (char c : std::to_string(*chosen)) keys.emplace_back(1, c);
    keys.emplace_back("Return");
    ASSERT_TRUE(xc.answer("端口选择", keys, alive)) << program.output();

    ASSERT_TRUE(program.wait_ready()) << program.output();
    ASSERT_TRUE(xc.wait_for_window(kWindowTitle, alive)) << program.output();
    EXPECT_TRUE(program.wait_accepting(*chosen));
    EXPECT_TRUE(program.wait_accepting(*chosen + 1));
    HttpClient client;
    EXPECT_EQ(client.fetch(http_url(*chosen, "/")).status, 200);
    // A fresh folder gets a self-signed certificate, so the port beside it speaks HTTPS.
    sockettest::RequestOptions tls;
    tls.ca_file = (folder.path() / "web" / "data" / "cert.pem").string();
    EXPECT_EQ(client.fetch(sockettest::https_url(*chosen + 1, "/"), tls).status, 200);
    EXPECT_NE(program.output().find("启动 HTTP 服务器在端口 " + std::to_string(*chosen) + "\n"),
              std::string::npos);

    // A stop signal still ends the desktop program, in order, with the signal's status.
    const int status = program.stop();
    EXPECT_FALSE(program.was_killed()) << program.output();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << program.output();
    EXPECT_NE(program.output().find("🛑 收到停止信号，服务正在停止...\n"),
              std::string::npos);
}

TEST(DesktopDialogs, StartFailureShowsProgramErrorAndEndsWithOne) {
    SKIP_WITHOUT_DESKTOP();
    Xvfb x;
    ASSERT_TRUE(x.start()) << x.why();
    ProgramFolder folder;
    // A file where the web folder must go: the shipped defaults cannot be laid out.
    sockettest::write_file(folder.path() / "web", "not a folder");
    auto [http, https] = sockettest::pick_two_free_ports();
    Program program(folder, desktop_env(x.display(), http, https));
    program.start();
    XClient xc(x.display());
    ASSERT_TRUE(xc.connected());
    auto alive = [&] { return program.running(); };
    ASSERT_TRUE(xc.wait_for_window("程序错误", alive)) << program.output();
    EXPECT_TRUE(program.running());  // waits for the operator
    ASSERT_TRUE(xc.answer("程序错误", {"Return"}, alive)) << program.output();
    auto status = program.wait_exit();
    EXPECT_TRUE(exited_with(status, 1)) << program.output();
    EXPECT_NE(program.output().find("程序发生未捕获的异常:\n"), std::string::npos);
}

TEST(DesktopFallback, UnreachableDisplayRunsConsoleMode) {
    if (!kBuiltWithQt) GTEST_SKIP() << "built without Qt: console mode only";
    // A display number no server answers on.
    int n = 917;
    while (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n))) ++n;
    ProgramFolder folder;
    auto [http, https] = sockettest::pick_two_free_ports();
    Program program(folder, desktop_env(":" + std::to_string(n), http, https));
    program.start();
    ASSERT_TRUE(program.wait_ready()) << program.output();
    EXPECT_NE(program.output().find("Tessivar - 控制台模式\n"), std::string::npos);
    HttpClient client;
    EXPECT_EQ(client.fetch(http_url(http, "/")).status, 200);
    const int status = program.stop();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
}

}  // namespace
}  // namespace tv::desktoptest
