// The addresses the pages give students: the machine's own interface list, never
// loopback while there is anything else, with the ports the listeners really took. No
// connection is ever made to these addresses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <sstream>

#include "core/lan_addresses.hpp"
#include "support/server_fixture.hpp"

namespace tv::core {
namespace {

// IPv4 addresses of the interfaces that are up, as the system's own `ip` tool lists them.
std::optional<std::set<std::string>> interface_list() {
    FILE* p = ::popen("ip -o -4 addr show up 2>/dev/null", "r");
    if (!p) return std::nullopt;
    std::string out;
    char buf[512];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    if (::pclose(p) != 0) return std::nullopt;
    std::set<std::string> ips;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string w, prev;
        while (words >> w) {
            if (prev == "inet") {
                const std::string ip = w.substr(0, w.find('/'));
                if (!ip.starts_with("127.")) ips.insert(ip);
            }
            prev = w;
        }
    }
    return ips;
}

class LanAddressesTest : public tv::testing::ServerFixture {};

TEST_F(LanAddressesTest, AnswersTheInterfaceAddressesWithTheListeningPorts) {
    add_teacher("teach", "pw-teach");
    EXPECT_EQ(browser().get("/api/server-addresses").status, 401);

    services_->ports.http = 8080;
    services_->ports.https = 8443;
    auto teach = logged_in("teach", "pw-teach");
    auto r = teach.get("/api/server-addresses");
    ASSERT_EQ(r.status, 200) << r.response.body;
    EXPECT_EQ(r.json["http_port"], 8080);
    EXPECT_EQ(r.json["https_port"], 8443);
    const Json& list = r.json["addresses"];
    ASSERT_TRUE(list.is_array());
    ASSERT_FALSE(list.empty());

    std::set<std::string> answered;
    for (const auto& a : list) {
        const std::string ip = a["ip"];
        answered.insert(ip);
        EXPECT_EQ(a["http_url"], "http://" + ip + ":8080");
        EXPECT_EQ(a["https_url"], "https://" + ip + ":8443");
    }
    EXPECT_EQ(answered.size(), list.size()) << "an address is listed twice";

    const auto expected = interface_list();
    if (!expected) GTEST_SKIP() << "the ip tool is not installed";
    if (expected->empty()) {
        // Only loopback: the page still gets an address and is told it is this PC's own.
        EXPECT_EQ(answered, std::set<std::string>{"127.0.0.1"});
        EXPECT_EQ(r.json["loopback_only"], true);
    } else {
        EXPECT_EQ(answered, *expected);
        EXPECT_EQ(r.json["loopback_only"], false);
    }
}

TEST_F(LanAddressesTest, StandardPortsAreLeftOutAndAStoppedListenerHasNoAddress) {
    add_teacher("teach", "pw-teach");
    services_->ports.http = 80;
    services_->ports.https = 0;
    auto r = logged_in("teach", "pw-teach").get("/api/server-addresses");
    ASSERT_EQ(r.status, 200);
    for (const auto& a : r.json["addresses"]) {
        EXPECT_EQ(a["http_url"], "http://" + a["ip"].get<std::string>());
        EXPECT_EQ(a["https_url"], "");
    }
}

}  // namespace
}  // namespace tv::core
