// A port past 65535 (the port dialog's P+1 when P is 65535) is refused by both listener
// kinds, not wrapped around to some other port.
#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "common/log.hpp"
#include "core/listeners.hpp"
#include "http/app.hpp"
#include "http/server.hpp"
#include "socket/test_cert.hpp"

namespace tv::sockettest {
namespace {

namespace stdfs = std::filesystem;

TEST(RunServer, PortPastTheRangeIsRefusedEvenWithACertificate) {
    // mkdtemp replaces the six X characters in the string itself, so it needs a writable buffer.
    std::string tmpl = (stdfs::temp_directory_path() / "tv_range_XXXXXX").string();
    const stdfs::path root = ::mkdtemp(tmpl.data());
    const Paths paths = Paths::for_program_folder(root);
    stdfs::create_directories(paths.data_folder());
    // With a usable pair in place, the port is the only reason left for HTTPS to fail.
    install_cert(make_self_signed_cert(), paths.data_folder());

    http::App app("range-test-secret");
    http::Server server(app);
    // Discards what was logged earlier, so that printed holds only the output of run_server.
    log::drain();
    // 65536 is the first value past 16 bits: cut down to uint16_t it would be 0, which asks the
    // kernel for any free port and would seem to succeed.
    EXPECT_FALSE(core::run_server(server, paths, 65536, true, "127.0.0.1"));
    std::string printed;
    for (auto& piece : log::drain()) printed += piece;
    EXPECT_NE(printed.find("HTTPS server failed to start: 端口超出范围: 65536\n"
                           "Falling back to HTTP mode\n"),
              std::string::npos)
        << printed;
    // The plain fall-back gets the same port and must refuse it too, hence the false result.
    EXPECT_NE(printed.find("❌ HTTP服务器启动异常：端口超出范围: 65536\n"), std::string::npos)
        << printed;
    EXPECT_EQ(printed.find("HTTPS server running"), std::string::npos) << printed;
    server.stop();
    stdfs::remove_all(root);
}

}  // namespace
}  // namespace tv::sockettest
