// The address guard over a table of addresses; nothing here connects anywhere.
#include "web2local/address_guard.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

namespace tv::web2local {
namespace {

// Checks which addresses and host names the guard lets a fetch reach. Text is first parsed into a
// NetAddress, so unusual spellings of one address get one verdict; non_public_reason then
// classifies it, and AddressGuard adds the allow list on top. The last test builds that list from
// a config file together with a value passed in. Apart from "localhost", the hosts given to
// check_host are literals, malformed names or listed entries.
struct Case {
    const char* address;
    bool is_public;
};

// The IPv4 rows sit on both sides of the range borders: 172.16 to 172.31 and 100.64 to 100.127 are
// refused, while 172.15, 172.32, 100.63 and 100.128 are public. An IPv4-mapped IPv6 address is
// refused even when the address inside it is public, as with ::ffff:8.8.8.8.
TEST(AddressGuard, ClassifiesAddresses) {
    const Case cases[] = {
        {"8.8.8.8", true},
        {"93.184.216.34", true},
        {"2606:4700::6810:85e5", true},
        {"10.0.0.1", false},
        {"10.255.255.255", false},
        {"172.15.255.255", true},
        {"172.16.0.1", false},
        {"172.31.255.254", false},
        {"172.32.0.1", true},
        {"192.168.1.1", false},
        {"169.254.169.254", false},
        {"100.63.255.255", true},
        {"100.64.0.1", false},
        {"100.127.255.255", false},
        {"100.128.0.1", true},
        {"0.0.0.0", false},
        {"127.0.0.1", false},
        {"127.8.9.10", false},
        {"224.0.0.1", false},
        {"255.255.255.255", false},
        {"::1", false},
        {"::", false},
        {"[::1]", false},
        {"fc00::1", false},
        {"fd12:3456::1", false},
        {"fe80::1", false},
        {"fe80::1%eth0", false},
        {"febf::1", false},
        {"ff02::1", false},
        {"::ffff:127.0.0.1", false},
        {"::ffff:8.8.8.8", false},
        {"::ffff:7f00:1", false},
        {"::127.0.0.1", false},
        {"64:ff9b::a00:1", false},
        // Other spellings of 127.0.0.1 that resolvers and URL parsers accept.
        {"2130706433", false},
        {"0177.0.0.1", false},
        {"0x7f.0.0.1", false},
        {"0x7f000001", false},
        {"127.1", false},
        {"017700000001", false},
        // Other spellings of private addresses.
        {"012.0.0.1", false},            // 10.0.0.1 in octal
        {"3232235777", false},           // 192.168.1.1
        {"0xa9.0xfe.0xa9.0xfe", false},  // 169.254.169.254
    };
    for (const Case& c : cases) {
        // Each spelling must parse: 2130706433 is 127 * 2^24 + 1, which is 127.0.0.1. A parse
        // failure stops the test, as there would be no address to classify.
        auto a = NetAddress::parse(c.address);
        ASSERT_TRUE(a) << c.address;
        // An empty result means public, hence the negation.
        EXPECT_EQ(!non_public_reason(*a).has_value(), c.is_public)
            << c.address << " = " << a->text();
    }
}

TEST(AddressGuard, RefusesLiteralsWithAMessageNamingTheAddress) {
    AddressGuard guard;
    // Brackets are the form an IPv6 address has in a URL, so check_host has to accept them around
    // a literal.
    const char* refused[] = {"127.0.0.1",  "2130706433",           "[::1]",          "10.1.2.3",
                             "0177.0.0.1", "[::ffff:192.168.0.1]", "169.254.169.254"};
    for (const char* host : refused) {
        HostCheck c = guard.check_host(host);
        EXPECT_FALSE(c.ok) << host;
        EXPECT_NE(c.message.find("拒绝访问内网地址"), std::string::npos) << c.message;
    }
    // The host was given as a plain number, yet the message shows the dotted form, so it names the
    // parsed address and not just the text passed in.
    HostCheck c = guard.check_host("2130706433");
    EXPECT_NE(c.message.find("127.0.0.1"), std::string::npos) << c.message;
    EXPECT_TRUE(guard.check_host("93.184.216.34").ok);
}

TEST(AddressGuard, LocalhostNameResolvesToLoopbackAndIsRefused) {
    // Resolution of "localhost" is local (hosts file); nothing is sent on the network.
    AddressGuard guard;
    // The message has to name the host as it was asked for, not only the address found for it.
    HostCheck c = guard.check_host("localhost");
    EXPECT_FALSE(c.ok);
    EXPECT_NE(c.message.find("localhost"), std::string::npos) << c.message;
}

TEST(AddressGuard, AllowListByAddressRangeAndName) {
    std::vector<std::string> bad;
    // Blanks around entries are trimmed and empty entries between commas are ignored without being
    // reported. Entries that are neither an address, a range nor a host name go to bad, in order,
    // and the valid ones still count.
    AddressGuard guard(
        AllowList::parse(" 127.0.0.1 , 10.0.0.0/8,fd00::/8, Intranet.School ,,"
                         "300.1.1.1/40, bad host!",
                         &bad));
    EXPECT_EQ(bad, (std::vector<std::string>{"300.1.1.1/40", "bad host!"}));
    struct Row {
        const char* host;
        const char* address;
        bool allowed;
    } rows[] = {
        {"", "127.0.0.1", true},
        {"", "127.0.0.2", false},
        {"", "10.200.1.1", true},
        {"", "11.0.0.1", true},  // public anyway
        {"", "192.168.0.1", false},
        {"", "fd00::5", true},
        {"", "fc00::5", false},
        {"intranet.school", "192.168.5.5", true},
        {"INTRANET.school.", "192.168.5.5", true},
        {"other.school", "192.168.5.5", false},
    };
    for (const Row& r : rows) {
        auto a = NetAddress::parse(r.address);
        ASSERT_TRUE(a);
        EXPECT_EQ(guard.permits(r.host, *a), r.allowed) << r.host << " " << r.address;
    }
    // A name resolving to one allowed and one refused address is refused as a whole.
    auto ok = *NetAddress::parse("10.0.0.1");
    // Neither public nor covered by an entry of the list above.
    auto no = *NetAddress::parse("192.168.0.1");
    EXPECT_FALSE(guard.check_addresses("x.example", {ok, no}).ok);
    EXPECT_TRUE(guard.check_addresses("x.example", {ok}).ok);
    // Other spellings of an allowed address are the same address.
    EXPECT_TRUE(guard.check_host("2130706433").ok);
}

TEST(AddressGuard, RefusesNamesThatAreNotHostNames) {
    AddressGuard guard;
    EXPECT_FALSE(guard.check_host("").ok);
    EXPECT_FALSE(guard.check_host("a b").ok);
    // A line break inside a name makes it invalid, just as a space does.
    EXPECT_FALSE(guard.check_host("evil\n.example").ok);
}

}  // namespace
}  // namespace tv::web2local

namespace tv::web2local {
namespace {

TEST(AddressGuard, AllowListFromEnvironmentAndConfigFile) {
    std::string pattern = "/tmp/tv_allow_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const std::filesystem::path dir = pattern;
    {
        // The inner scope closes the stream, so the text is on disk before load_allow_list reads
        // the file.
        std::ofstream ini(dir / "config.ini");
        ini << "[TEXT]\napi_key = x\n\n[WEB2LOCAL]\nfetch_allow = 192.168.5.0/24, wiki.school\n";
    }
    const Paths paths = Paths::for_program_folder(dir);
    AddressGuard guard(load_allow_list(paths, std::string("10.1.1.1")));
    EXPECT_TRUE(guard.check_host("10.1.1.1").ok);
    EXPECT_TRUE(guard.check_host("192.168.5.77").ok);
    EXPECT_FALSE(guard.check_host("192.168.6.1").ok);
    // Asks the list itself, because check_host would have to resolve the name.
    EXPECT_TRUE(guard.allow_list().allows_host("wiki.school"));
    // Without the file and the variable only public addresses pass.
    std::filesystem::remove(dir / "config.ini");
    AddressGuard none(load_allow_list(paths, std::nullopt));
    EXPECT_TRUE(none.allow_list().empty());
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tv::web2local
