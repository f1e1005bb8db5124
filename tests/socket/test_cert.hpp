#pragma once
// A self-signed certificate made by the test itself, so HTTPS can be checked with
// verification on and without shipping a key.
#include <filesystem>
#include <string>

namespace tv::sockettest {

struct TestCert {
    std::string cert_pem;
    std::string key_pem;  // unencrypted PKCS#8
};

// EC P-256 key, SHA-256 signature, valid from an hour ago for a day, signed by itself as
// CN=localhost, subjectAltName DNS:localhost and IP:127.0.0.1.
TestCert make_self_signed_cert();

// Writes cert.pem and key.pem into folder (the server's web/data).
void install_cert(const TestCert& cert, const std::filesystem::path& folder);

}  // namespace tv::sockettest
