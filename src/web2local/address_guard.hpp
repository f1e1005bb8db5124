#pragma once
// Outgoing fetches for teacher-named addresses: which network addresses they may reach.
// A page address comes from a teacher's browser, so without a check the server could be
// steered at itself (127.0.0.1 services) or the school's network (a router's admin page).
// Every host is resolved first and each address it resolves to is checked before any
// connection is made; loopback, private, link-local, unique-local, carrier-grade NAT,
// multicast and other non-public ranges are refused unless the allow-list names them.
//
// The allow-list is a comma-separated list of host names ("intranet.school"), addresses
// ("192.168.1.20", "::1") and CIDR ranges ("10.0.0.0/8", "fd00::/8"). It comes from the
// environment variable TV_FETCH_ALLOW and the key fetch_allow of the section WEB2LOCAL in
// config.ini; either may allow.
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/paths.hpp"

namespace tv::web2local {

// One resolved network address (IPv4 or IPv6), kept in its socket form.
struct NetAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;

    int family() const { return storage.ss_family; }
    std::string text() const;  // "127.0.0.1", "::1"
    // From a numeric text in its usual spellings (IPv4 also as one decimal number, octal
    // or hexadecimal parts and short forms, as the C library reads them); nullopt otherwise.
    static std::optional<NetAddress> parse(std::string_view text);
    static std::optional<NetAddress> from_sockaddr(const sockaddr* sa, socklen_t len);
};

// Why an address may not be reached without the allow-list, or nullopt for a public one.
// The reason is a short Chinese text for the user ("本机回环地址", "内网地址", ...).
std::optional<std::string> non_public_reason(const NetAddress& address);

class AllowList {
  public:
    // Parses a comma-separated list; blank entries are skipped, entries that are neither
    // an address, a CIDR range nor a host name are ignored (and reported in *bad).
    static AllowList parse(std::string_view list, std::vector<std::string>* bad = nullptr);
    void merge(const AllowList& other);
    bool empty() const { return hosts_.empty() && ranges_.empty(); }

    bool allows_host(std::string_view host) const;  // exact name, ASCII case ignored
    bool allows_address(const NetAddress& address) const;

  private:
    struct Range {
        int family = 0;
        std::uint8_t bytes[16]{};
        int prefix = 0;
    };
    std::vector<std::string> hosts_;  // lower case
    std::vector<Range> ranges_;
};

// The allow-list of the program: the value of TV_FETCH_ALLOW (env_value) merged with
// [WEB2LOCAL] fetch_allow of the first config.ini that has it (the places the model
// settings are looked for).
AllowList load_allow_list(const Paths& paths, const std::optional<std::string>& env_value);

// A verdict on one host: the addresses a connection may use, or the refusal's message.
struct HostCheck {
    bool ok = false;
    std::string message;  // on refusal: "拒绝访问内网地址: {host} ({address}, {reason})"
    std::vector<NetAddress> addresses;
};

class AddressGuard {
  public:
    explicit AddressGuard(AllowList allow = {}) : allow_(std::move(allow)) {}

    const AllowList& allow_list() const { return allow_; }

    // Whether a connection to this address, made for this host name, is allowed.
    bool permits(std::string_view host, const NetAddress& address) const;

    // Resolves the host (a name or a literal address, IPv6 with or without brackets) and
    // checks every address it resolves to; one refused address refuses the host, so a name
    // that resolves to a public and a private address cannot be used to reach the latter.
    HostCheck check_host(std::string_view host) const;

    // The same for addresses already known (no resolution): for tests and callers that
    // resolve themselves.
    HostCheck check_addresses(std::string_view host,
                              const std::vector<NetAddress>& addresses) const;

  private:
    AllowList allow_;
};

}  // namespace tv::web2local
