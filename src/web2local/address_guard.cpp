/*
 * Decides which network addresses an outgoing fetch may reach. check_host turns a host into
 * addresses, either by reading it as a literal or by asking the resolver, and check_addresses
 * passes each one to permits. An address that non_public_reason finds no objection to goes
 * through; otherwise the AllowList must cover the address or the host name. Addresses are compared
 * as raw bytes in network order, so different spellings of one address are treated alike.
 * load_allow_list builds the list from the environment value and the configuration.
 */
#include "web2local/address_guard.hpp"

#include <arpa/inet.h>
#include <netdb.h>

#include <cstring>

#include "common/config_ini.hpp"
#include "common/fs.hpp"
#include "common/log.hpp"
#include "common/text.hpp"

namespace tv::web2local {
namespace {

// One refused range: the leading bytes in network order, the number of bits that count, and the
// text shown to the user. Bytes not written in the table are zero.
struct Block {
    int family;
    std::uint8_t bytes[16];
    int prefix;
    const char* reason;
};

// Ranges that are not reachable on the public internet, or that reach this machine or the
// local network. IPv4-mapped and IPv4-compatible IPv6 forms are refused as a whole: they are
// another spelling of an IPv4 address.
const Block kBlocked[] = {
    {AF_INET, {0}, 8, "无效地址 (0.0.0.0/8)"},
    {AF_INET, {10}, 8, "内网地址"},
    {AF_INET, {100, 64}, 10, "运营商内网地址 (100.64.0.0/10)"},
    {AF_INET, {127}, 8, "本机回环地址"},
    {AF_INET, {169, 254}, 16, "链路本地地址"},
    {AF_INET, {172, 16}, 12, "内网地址"},
    {AF_INET, {192, 0, 0}, 24, "保留地址"},
    {AF_INET, {192, 0, 2}, 24, "保留地址"},
    {AF_INET, {192, 168}, 16, "内网地址"},
    {AF_INET, {198, 18}, 15, "保留地址"},
    {AF_INET, {198, 51, 100}, 24, "保留地址"},
    {AF_INET, {203, 0, 113}, 24, "保留地址"},
    {AF_INET, {224}, 4, "组播地址"},
    {AF_INET, {240}, 4, "保留地址"},
    {AF_INET6, {0}, 96, "IPv4 兼容地址"},  // includes :: and ::1 (below, more precise)
    {AF_INET6, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff}, 96, "IPv4 映射地址"},
    {AF_INET6, {0, 0x64, 0xff, 0x9b}, 96, "IPv4 转换地址"},
    {AF_INET6, {0xfc}, 7, "唯一本地地址 (fc00::/7)"},
    {AF_INET6, {0xfe, 0x80}, 10, "链路本地地址"},
    {AF_INET6, {0xfe, 0xc0}, 10, "站点本地地址"},
    {AF_INET6, {0xff}, 8, "组播地址"},
};

// Points into the storage of the argument, so the result is valid only as long as that address
// lives. A family other than AF_INET is read as IPv6, so callers must rule out unknown families
// before trusting the bytes.
const std::uint8_t* raw_bytes(const NetAddress& a) {
    if (a.family() == AF_INET)
        return reinterpret_cast<const std::uint8_t*>(
            &reinterpret_cast<const sockaddr_in*>(&a.storage)->sin_addr);
    return reinterpret_cast<const sockaddr_in6*>(&a.storage)->sin6_addr.s6_addr;
}

// Compares the whole bytes first, then the remaining high bits of the next byte.
bool prefix_matches(const std::uint8_t* a, const std::uint8_t* b, int prefix) {
    const int full = prefix / 8;
    if (std::memcmp(a, b, static_cast<std::size_t>(full)) != 0) return false;
    const int rest = prefix % 8;
    // Needed for more than speed: with prefix 128, full is 16 and a[full] would lie past the end
    // of the address.
    if (rest == 0) return true;
    const std::uint8_t mask = static_cast<std::uint8_t>(0xff << (8 - rest));
    return (a[full] & mask) == (b[full] & mask);
}

std::string strip_brackets(std::string_view host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        return std::string(host.substr(1, host.size() - 2));
    return std::string(host);
}

bool is_host_name(std::string_view s) {
    if (s.empty() || s.size() > 253) return false;
    for (char c : s) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
        if (!ok) return false;
    }
    return true;
}

// Stored names and looked-up names both go through here, which is what lets allows_host use a
// plain comparison.
std::string lower_host(std::string_view host) {
    std::string h = text::lower_ascii(strip_brackets(host));
    while (!h.empty() && h.back() == '.') h.pop_back();  // "example.com." is the same name
    return h;
}

}  // namespace

std::string NetAddress::text() const {
    // Zero-filled, so a failed conversion yields an empty text.
    char buf[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(family(), raw_bytes(*this), buf, sizeof buf);
    return buf;
}

std::optional<NetAddress> NetAddress::parse(std::string_view text_in) {
    const std::string t = strip_brackets(text_in);
    if (t.empty() || t.find('%') != std::string::npos) {
        // A zone index ("fe80::1%eth0") names a link-local address; read it without the zone.
        const auto pct = t.find('%');
        if (t.empty() || pct == 0) return std::nullopt;
        auto a = parse(t.substr(0, pct));
        if (!a || a->family() != AF_INET6) return std::nullopt;
        return a;
    }
    NetAddress a;
    in6_addr v6{};
    if (::inet_pton(AF_INET6, t.c_str(), &v6) == 1) {
        auto* sa = reinterpret_cast<sockaddr_in6*>(&a.storage);
        sa->sin6_family = AF_INET6;
        sa->sin6_addr = v6;
        a.length = sizeof(sockaddr_in6);
        return a;
    }
    // inet_aton reads every spelling a URL parser or resolver may accept for IPv4:
    // "2130706433", "0177.0.0.1", "0x7f.1", "127.1".
    in_addr v4{};
    if (::inet_aton(t.c_str(), &v4) == 1) {
        auto* sa = reinterpret_cast<sockaddr_in*>(&a.storage);
        sa->sin_family = AF_INET;
        sa->sin_addr = v4;
        a.length = sizeof(sockaddr_in);
        return a;
    }
    return std::nullopt;
}

std::optional<NetAddress> NetAddress::from_sockaddr(const sockaddr* sa, socklen_t len) {
    if (!sa) return std::nullopt;
    NetAddress a;
    // The length is checked before copying, so a structure shorter than its family claims is never
    // read past its end.
    if (sa->sa_family == AF_INET && len >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
        std::memcpy(&a.storage, sa, sizeof(sockaddr_in));
        a.length = sizeof(sockaddr_in);
        return a;
    }
    if (sa->sa_family == AF_INET6 && len >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
        std::memcpy(&a.storage, sa, sizeof(sockaddr_in6));
        a.length = sizeof(sockaddr_in6);
        return a;
    }
    return std::nullopt;
}

// Gives the reason from the first matching row of kBlocked. An unknown family counts as not
// public, so it is refused rather than let through.
std::optional<std::string> non_public_reason(const NetAddress& address) {
    if (address.family() != AF_INET && address.family() != AF_INET6) return "未知地址类型";
    const std::uint8_t* bytes = raw_bytes(address);
    // These two must come before the table: both addresses also fall into its IPv4-compatible /96
    // row, which would give a less exact reason.
    if (address.family() == AF_INET6) {
        static const std::uint8_t loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        static const std::uint8_t any[16] = {};
        if (std::memcmp(bytes, loopback, 16) == 0) return std::string("本机回环地址");
        if (std::memcmp(bytes, any, 16) == 0) return std::string("无效地址 (::)");
    }
    for (const Block& b : kBlocked)
        if (b.family == address.family() && prefix_matches(bytes, b.bytes, b.prefix))
            return std::string(b.reason);
    return std::nullopt;
}

AllowList AllowList::parse(std::string_view list, std::vector<std::string>* bad) {
    AllowList out;
    for (const std::string& raw : text::split(list, ',')) {
        const std::string entry = text::trim(raw);
        if (entry.empty()) continue;
        const auto slash = entry.find('/');
        // Without a slash, find returned npos and substr yields the whole entry.
        const std::string addr_text = entry.substr(0, slash);
        if (auto a = NetAddress::parse(addr_text)) {
            Range r;
            r.family = a->family();
            const int max_prefix = r.family == AF_INET ? 32 : 128;
            r.prefix = max_prefix;
            if (slash != std::string::npos) {
                auto p = text::parse_int(entry.substr(slash + 1));
                if (!p || *p < 0 || *p > max_prefix) {
                    if (bad) bad->push_back(entry);
                    continue;
                }
                r.prefix = static_cast<int>(*p);
            }
            std::memcpy(r.bytes, raw_bytes(*a), r.family == AF_INET ? 4 : 16);
            out.ranges_.push_back(r);
        } else if (slash == std::string::npos && is_host_name(entry)) {
            out.hosts_.push_back(lower_host(entry));
        } else if (bad) {
            bad->push_back(entry);
        }
    }
    return out;
}

void AllowList::merge(const AllowList& other) {
    hosts_.insert(hosts_.end(), other.hosts_.begin(), other.hosts_.end());
    ranges_.insert(ranges_.end(), other.ranges_.begin(), other.ranges_.end());
}

bool AllowList::allows_host(std::string_view host) const {
    const std::string h = lower_host(host);
    for (const auto& name : hosts_)
        if (name == h) return true;
    return false;
}

bool AllowList::allows_address(const NetAddress& address) const {
    for (const Range& r : ranges_)
        if (r.family == address.family() && prefix_matches(raw_bytes(address), r.bytes, r.prefix))
            return true;
    return false;
}

// Both sources are added together, so neither can take away what the other allows. The first file
// with a WEB2LOCAL section ends the search, even when it has no fetch_allow key.
AllowList load_allow_list(const Paths& paths, const std::optional<std::string>& env_value) {
    AllowList allow;
    std::vector<std::string> bad;
    if (env_value) allow.merge(AllowList::parse(*env_value, &bad));
    for (const auto& candidate : config_candidates(paths)) {
        auto ini = read_ini_file(candidate);
        if (!ini || !ini->has_section("WEB2LOCAL")) continue;
        if (auto v = ini->get("WEB2LOCAL", "fetch_allow")) allow.merge(AllowList::parse(*v, &bad));
        break;
    }
    for (const auto& entry : bad) log::line("[WARN] 抓取白名单中无法识别的条目: " + entry);
    return allow;
}

bool AddressGuard::permits(std::string_view host, const NetAddress& address) const {
    if (!non_public_reason(address)) return true;
    // Listing a host name allows whatever non-public address it resolves to, while a listed range
    // applies whichever host name was used. An empty host can pass only by address.
    return allow_.allows_address(address) || (!host.empty() && allow_.allows_host(host));
}

HostCheck AddressGuard::check_addresses(std::string_view host,
                                        const std::vector<NetAddress>& addresses) const {
    HostCheck out;
    const std::string shown = strip_brackets(host);
    // A failed lookup arrives here as an empty list and must be refused; the loop below would find
    // nothing to object to and accept it.
    if (addresses.empty()) {
        out.message = "无法解析主机: " + shown;
        return out;
    }
    for (const NetAddress& a : addresses) {
        if (permits(host, a)) continue;
        const std::string reason = non_public_reason(a).value_or("");
        out.message = "拒绝访问内网地址: " + shown + " (" +
                      (a.text() == shown ? reason : a.text() + ", " + reason) + ")";
        return out;
    }
    out.ok = true;
    // Handed back so the caller can connect to exactly what was checked; a second lookup might
    // answer differently.
    out.addresses = addresses;
    return out;
}

HostCheck AddressGuard::check_host(std::string_view host) const {
    const std::string name = strip_brackets(host);
    // Literals, including short forms such as "127.1", are checked directly and never reach the
    // resolver.
    if (auto literal = NetAddress::parse(name)) return check_addresses(host, {*literal});
    if (!is_host_name(name)) {
        HostCheck out;
        out.message = "无效的主机名: " + name;
        return out;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type, getaddrinfo may list each address once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    const int rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &res);
    std::vector<NetAddress> addresses;
    if (rc == 0) {
        for (addrinfo* p = res; p; p = p->ai_next)
            if (auto a = NetAddress::from_sockaddr(p->ai_addr, p->ai_addrlen))
                addresses.push_back(*a);
        ::freeaddrinfo(res);
    }
    return check_addresses(host, addresses);
}

}  // namespace tv::web2local
