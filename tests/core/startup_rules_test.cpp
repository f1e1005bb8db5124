// Start-up rules tested without starting the program: shipped defaults, port choice,
// access links, the port test.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "common/fs.hpp"
#include "common/log.hpp"
#include "core/initialize.hpp"
#include "core/listeners.hpp"
#include "core/ports.hpp"

namespace tv::core {
namespace {
namespace stdfs = std::filesystem;

// Each start-up rule is called directly. The folder test builds a throwaway program folder with
// shipped resources, runs initialize_folders on it again and again, and compares the files and the
// drained log text after each run. Port choice gets a fake probe that answers from a set and
// records what it was asked, so its result does not depend on the machine, while can_bind_port is
// tried against a real listening socket.
class TempProgram : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp overwrites the XXXXXX in place, so it needs a writable string of its own.
        std::string tmpl = (stdfs::temp_directory_path() / "tv_core_XXXXXX").string();
        root_ = ::mkdtemp(tmpl.data());
        stdfs::create_directories(root_ / "resources" / "web" / "data" / "shared");
        stdfs::create_directories(root_ / "resources" / "我的课件" / "teach" / "示例");
        stdfs::create_directories(root_ / "resources" / "uploads" / "template_attachments");
        // The paths are derived from the root, so this has to follow mkdtemp.
        paths_ = Paths::for_program_folder(root_);
    }
    void TearDown() override { stdfs::remove_all(root_); }
    void put(const stdfs::path& p, const std::string& text) {
        stdfs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
    }
    // The marker keeps an absent file distinct from an empty one and shows up plainly in a failed
    // comparison.
    std::string get(const stdfs::path& p) { return fs::read_file(p).value_or("<missing>"); }

    stdfs::path root_;
    Paths paths_;
};

TEST_F(TempProgram, InitializeFoldersCopiesOnceAndRestoresEmptySharedTemplates) {
    const auto res = root_ / "resources";
    put(res / "web/data/shared/page_templates.json", R"([{"id": "shipped"}])");
    put(res / "web/data/shared/prompt_templates.json", R"([{"id": "shipped-prompt"}])");
    put(res / "web/data/readme.txt", "shipped");
    put(res / "我的课件/teach/示例/index.html", "<p>shipped</p>");
    // Read before the first run, so the later comparison shows that the copy carries the shipped
    // file's modification time and not the time of copying.
    const auto shipped_time = stdfs::last_write_time(res / "我的课件/teach/示例/index.html");

    ASSERT_NO_THROW(initialize_folders(paths_));
    // The cast to char8_t makes the path read these bytes as UTF-8, which the Chinese folder name
    // needs.
    for (auto p : {"logs", "uploads/template_attachments", "web/data/shared", "我的课件/teach"})
        EXPECT_TRUE(stdfs::is_directory(root_ / stdfs::path(reinterpret_cast<const char8_t*>(p))))
            << p;
    EXPECT_EQ(get(root_ / "我的课件/teach/示例/index.html"), "<p>shipped</p>");
    EXPECT_EQ(stdfs::last_write_time(root_ / "我的课件/teach/示例/index.html"), shipped_time);

    // The user's changes survive a second start; blank, empty or broken shared template
    // files are restored, one with entries is kept.
    put(root_ / "我的课件/teach/示例/index.html", "<p>mine</p>");
    put(root_ / "web/data/readme.txt", "mine");
    struct Case {
        std::string content;
        bool restored;
    };
    const std::vector<Case> cases = {
        {"[]", true}, {"  \n\t", true}, {"{}", true},
        {"[{", true}, {"", true},       {R"([{"id": "mine"}])", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("content: " + c.content);
        put(root_ / "web/data/shared/page_templates.json", c.content);
        // Discards what earlier runs logged; otherwise a restore message from the previous case
        // would be counted for this one.
        log::drain();
        ASSERT_NO_THROW(initialize_folders(paths_));
        const auto now = get(root_ / "web/data/shared/page_templates.json");
        EXPECT_EQ(now, c.restored ? R"([{"id": "shipped"}])" : c.content);
        std::string printed;
        for (auto& piece : log::drain()) printed += piece;
        // Checked in both directions: the message must appear when the file was restored and must
        // be absent when it was kept.
        EXPECT_EQ(printed.find("[OK] 从打包资源恢复配置文件：") != std::string::npos, c.restored);
    }
    // By now the folders have been initialized seven times, and the edited files outside the
    // shared templates still hold the user's text.
    EXPECT_EQ(get(root_ / "我的课件/teach/示例/index.html"), "<p>mine</p>");
    EXPECT_EQ(get(root_ / "web/data/readme.txt"), "mine");
    EXPECT_EQ(get(root_ / "web/data/shared/prompt_templates.json"),
              R"([{"id": "shipped-prompt"}])");
}

TEST(PortChoice, FallbacksOnlyWhenTheOtherPortWorks) {
    struct Case {
        std::string name;
        std::set<int> free;
        PortRequest req;
        int http, https;
        bool http_ok, https_ok;
        std::vector<int> tested;
    };
    // An empty request means the default ports. With 80 and 443 both taken, 8080 is not even
    // probed and the result stays 80 and 443, both marked unusable. With 80 and 8080 taken, the
    // fall-back 8080 is reported with http_ok false.
    const std::vector<Case> cases = {
        {"both free", {80, 443}, {}, 80, 443, true, true, {80, 443}},
        {"80 taken", {443, 8080}, {}, 8080, 443, true, true, {80, 443, 8080}},
        {"443 taken", {80, 8443}, {}, 80, 8443, true, true, {80, 443, 8443}},
        {"both taken: no fall-back tried", {8080, 8443}, {}, 80, 443, false, false, {80, 443}},
        {"80 and 8080 taken", {443}, {}, 8080, 443, false, true, {80, 443, 8080}},
        {"env ports", {9000, 9001}, {9000, 9001}, 9000, 9001, true, true, {9000, 9001}},
        {"env port busy: no fall-back",
         {9001, 8080},
         {9000, 9001},
         9000,
         9001,
         false,
         true,
         {9000, 9001}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int> tested;
        // Every probe is recorded before it is answered, so the comparison with c.tested catches
        // extra, repeated or reordered probes as well as a wrong result.
        auto usable = [&](int p) {
            tested.push_back(p);
            return c.free.count(p) > 0;
        };
        PortChoice got = choose_ports(c.req, usable);
        EXPECT_EQ(got.http_port, c.http);
        EXPECT_EQ(got.https_port, c.https);
        EXPECT_EQ(got.http_ok, c.http_ok);
        EXPECT_EQ(got.https_ok, c.https_ok);
        EXPECT_EQ(tested, c.tested);
    }
}

TEST(AccessUrl, DefaultPortsAreLeftOut) {
    EXPECT_EQ(generate_access_url("10.0.0.5", 443, true), "https://10.0.0.5");
    EXPECT_EQ(generate_access_url("10.0.0.5", 8443, true), "https://10.0.0.5:8443");
    EXPECT_EQ(generate_access_url("10.0.0.5", 80, false), "http://10.0.0.5");
    // A port is left out only when it is the default of the link's own scheme, so 443 stays in an
    // http link and 80 in an https one.
    EXPECT_EQ(generate_access_url("10.0.0.5", 443, false), "http://10.0.0.5:443");
    EXPECT_EQ(generate_access_url("10.0.0.5", 80, true), "https://10.0.0.5:80");
}

TEST(CanBindPort, FalseWhileAnotherSocketListens) {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    sockaddr_in addr{};
    // The port stays 0 from the zeroed struct, so the kernel picks a free one and getsockname
    // reads back which.
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(s, 4), 0);
    socklen_t len = sizeof addr;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
    const int port = ntohs(addr.sin_port);
    EXPECT_FALSE(can_bind_port(port));
    ::close(s);
    // No connection was ever accepted on the socket, so closing it leaves nothing waiting on the
    // port.
    EXPECT_TRUE(can_bind_port(port));
    EXPECT_FALSE(can_bind_port(0 - 1));
    // Cut to 16 bits, 65536 would become 0, which the kernel takes as "any free port" and binds,
    // so the range has to be checked on the full int.
    EXPECT_FALSE(can_bind_port(65536));
}

TEST(LocalIps, NeverLoopback) {
    // A machine with no other interface gives an empty list, and the test then passes without
    // checking anything.
    for (const auto& ip : get_local_ips()) EXPECT_NE(ip.rfind("127.", 0), 0u) << ip;
}

}  // namespace
}  // namespace tv::core
