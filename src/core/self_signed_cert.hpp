#pragma once
// The certificate a fresh installation makes for itself, so that its HTTPS port speaks TLS
// from the first start. Browsers warn about it once, since nobody they trust signed it.
#include <filesystem>
#include <string>
#include <vector>

namespace tv::core {

// The machine's IPv4 addresses from its interface list, loopback left out.
std::vector<std::string> interface_ipv4_addresses();

struct PemPair {
    std::string cert_pem;
    std::string key_pem;  // unencrypted PKCS#8
};

// A new P-256 key and a certificate signed with it (SHA-256), CN=localhost, valid from an
// hour ago for valid_seconds, for localhost, 127.0.0.1 and each IPv4 address of addresses.
// Throws std::runtime_error naming the step that failed.
PemPair make_self_signed_pem(const std::vector<std::string>& addresses, long valid_seconds);

// Writes a new P-256 key and a certificate signed with it, valid from now for about two
// years, for localhost, 127.0.0.1 and each of addresses. Each file is written under a
// temporary name and renamed; the key is readable by its owner only. False with *error
// when either cannot be made or written (a key already written is then removed).
bool create_self_signed_certificate(const std::filesystem::path& cert_file,
                                    const std::filesystem::path& key_file,
                                    const std::vector<std::string>& addresses,
                                    std::string* error = nullptr);

}  // namespace tv::core
