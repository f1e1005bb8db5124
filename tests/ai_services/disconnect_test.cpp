// A teacher whose browser goes away mid-generation still gets the page: the generation runs on
// the long-call pool to its end and saves the file, and its progress tells where it went.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "ai_services/ai_fixture.hpp"
#include "http/server.hpp"
#include "socket/program_fixture.hpp"

namespace tv::ai_services {
namespace {
using tv::testing::Browser;
using tv::testing::FakeConnection;
using tv::testing::FakeRequest;

class DisconnectTest : public tv::testing::AiFixture {};

TEST_F(DisconnectTest, PageIsSavedAfterTheClientLeft) {
    use_provider();
    const std::string page = tv::testing::sample_page("离线");
    // The gate holds the answer back, so the generation is still unfinished when the client closes
    // its socket. If an assertion ends the test early, the provider's shutdown makes wait() return
    // false and the handler ends without answering.
    provider_.set_handler([&](const FakeRequest&, FakeConnection& c) {
        if (!provider_.gate().wait()) return;
        tv::testing::stream_answer(c, page);
    });
    http::Server server(*app_);
    const int port = sockettest::pick_free_port();
    server.listen("127.0.0.1", static_cast<std::uint16_t>(port));

    Browser teacher = logged_in("teach", "pw-teach-1");
    const std::string body = Json{
        {"prompt", "p"},
        {"targetFolder", "away"},
        {"fileName", "left"},
        {"requestId", "gone-1"}}.dump();
    const std::string request =
        "POST /api/ai/generate-page HTTP/1.1\r\nHost: 127.0.0.1\r\n"
        "Content-Type: application/json\r\nCookie: session=" +
        teacher.cookie() + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    // A plain socket lets the test send the request and hang up without reading a reply.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));

    // The call has reached the provider; then the browser goes away.
    for (int i = 0; i < 3000 && provider_.requests().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The provider records a request before it runs the handler, so one entry means the generation
    // is under way and held at the gate. The loop above gives up after 3000 waits of 10 ms, about
    // 30 seconds.
    ASSERT_EQ(provider_.requests().size(), 1u);
    ::close(fd);
    // Opened only after the close, so no part of the page can have been streamed while the client
    // was still connected.
    provider_.gate().open();

    const auto file = teacher_dir("teach") / "away/left_flash.html";
    Json progress;
    // Polls until the status is no longer "running". A reply without a status also ends the loop
    // and then fails the check for "done".
    for (int i = 0; i < 3000; ++i) {
        progress = teacher.get("/api/ai/progress/gone-1").json;
        if (progress.value("status", "") != "running") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(progress["status"], "done");
    EXPECT_EQ(progress["fileUrl"], "/我的课件/teach/away/left_flash.html");
    EXPECT_EQ(read(file), page);
    server.stop();
}

}  // namespace
}  // namespace tv::ai_services
