/*
 * Makes a P-256 key and a self-signed certificate with OpenSSL and stores both as PEM files.
 * Everything is built in memory first: make_self_signed_pem fills in the certificate, signs it and
 * encodes the pair, and a failing step throws through check. create_self_signed_certificate turns
 * that exception into false with a message and writes the files only after both texts exist. The
 * interface list supplies the addresses that the certificate should cover.
 */
#include "core/self_signed_cert.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>

#include "common/fs.hpp"
#include "common/secret_file.hpp"

namespace tv::core {
namespace {

// Taking the free function as a template argument keeps the deleter stateless and lets one
// template serve every OpenSSL type below, so a throw from check leaks none of them.
template <auto Free>
struct Deleter {
    template <typename T>
    void operator()(T* p) const {
        Free(p);
    }
};
using PKeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO_free>>;
using ExtPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION_free>>;
using BnPtr = std::unique_ptr<BIGNUM, Deleter<BN_free>>;

// 730 * 24 * 3600 = 63,072,000 seconds, which fits even a 32-bit long.
constexpr long kValidSeconds = 730L * 24 * 3600;  // about two years

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string(what) + " failed");
}

void add_ext(X509* x, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The certificate is both issuer and subject here. The "hash" value of the subject key
    // identifier is computed from the subject's public key, so the key must be set before that
    // extension is added.
    X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
    ExtPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str()));
    check(ext != nullptr, "certificate extension");
    // X509_add_ext stores a copy, so ext still frees its own object; -1 appends at the end.
    check(X509_add_ext(x, ext.get(), -1) == 1, "X509_add_ext");
}

std::string pem_of(const std::function<int(BIO*)>& write) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    check(bio && write(bio.get()) == 1, "PEM encoding");
    char* data = nullptr;
    // data points into the BIO's own buffer, so the bytes are copied out before bio is freed.
    const long n = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(n));
}

bool is_ipv4(const std::string& text) {
    in_addr ignored{};
    return ::inet_pton(AF_INET, text.c_str(), &ignored) == 1;
}

}  // namespace

// An address found on two interfaces is listed once. If the interface list cannot be read the
// result is empty, and the certificate then covers only localhost and 127.0.0.1.
std::vector<std::string> interface_ipv4_addresses() {
    std::vector<std::string> out;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return out;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        // An interface without an address has a null ifa_addr.
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
        char buf[INET_ADDRSTRLEN];
        const auto* sin = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
        if (!::inet_ntop(AF_INET, &sin->sin_addr, buf, sizeof buf)) continue;
        const std::string ip = buf;
        if (ip.rfind("127.", 0) == 0) continue;
        if (std::find(out.begin(), out.end(), ip) == out.end()) out.push_back(ip);
    }
    ::freeifaddrs(list);
    return out;
}

PemPair make_self_signed_pem(const std::vector<std::string>& addresses, long valid_seconds) {
    PKeyPtr key(EVP_EC_gen("P-256"));
    check(key != nullptr, "EVP_EC_gen");
    X509Ptr x(X509_new());
    check(x != nullptr, "X509_new");
    check(X509_set_version(x.get(), X509_VERSION_3) == 1, "X509_set_version");
    unsigned char serial[16];
    check(RAND_bytes(serial, sizeof serial) == 1, "RAND_bytes");
    serial[0] &= 0x7f;  // a positive serial number
    BnPtr bn(BN_bin2bn(serial, sizeof serial, nullptr));
    check(bn && BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(x.get())), "serial");
    // A little in the past, so a client clock slightly behind still accepts it.
    check(X509_gmtime_adj(X509_getm_notBefore(x.get()), -3600) != nullptr, "notBefore");
    check(X509_gmtime_adj(X509_getm_notAfter(x.get()), valid_seconds) != nullptr, "notAfter");
    check(X509_set_pubkey(x.get(), key.get()) == 1, "X509_set_pubkey");
    // This name belongs to the certificate: adding entries changes it in place, and it must not be
    // freed here.
    X509_NAME* name = X509_get_subject_name(x.get());
    for (const auto& [field, value] : {std::pair{"CN", "localhost"}, {"O", "Tessivar"}})
        check(X509_NAME_add_entry_by_txt(name, field, MBSTRING_ASC,
                                         reinterpret_cast<const unsigned char*>(value), -1, -1,
                                         0) == 1,
              "subject");
    // Issuer equal to subject marks the certificate as self-signed. The name is copied, so this
    // must follow the loop that fills it.
    check(X509_set_issuer_name(x.get(), name) == 1, "issuer");
    std::string names = "DNS:localhost,IP:127.0.0.1";
    for (const auto& a : addresses)
        if (is_ipv4(a) && a != "127.0.0.1") names += ",IP:" + a;
    add_ext(x.get(), NID_basic_constraints, "critical,CA:TRUE");
    add_ext(x.get(), NID_key_usage, "critical,digitalSignature,keyCertSign");
    add_ext(x.get(), NID_ext_key_usage, "serverAuth");
    add_ext(x.get(), NID_subject_key_identifier, "hash");
    add_ext(x.get(), NID_subject_alt_name, names);
    // Signed last, because the signature covers every field and extension set above. Success
    // returns the signature's length, hence the test for more than zero.
    check(X509_sign(x.get(), key.get(), EVP_sha256()) > 0, "X509_sign");
    PemPair out;
    out.cert_pem = pem_of([&](BIO* b) { return PEM_write_bio_X509(b, x.get()); });
    out.key_pem = pem_of([&](BIO* b) {
        return PEM_write_bio_PrivateKey(b, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    });
    return out;
}

bool create_self_signed_certificate(const std::filesystem::path& cert_file,
                                    const std::filesystem::path& key_file,
                                    const std::vector<std::string>& addresses, std::string* error) {
    std::string cert_pem, key_pem;
    try {
        PemPair pair = make_self_signed_pem(addresses, kValidSeconds);
        cert_pem = std::move(pair.cert_pem);
        key_pem = std::move(pair.key_pem);
    } catch (const std::exception& e) {
        if (error) *error = e.what();
        return false;
    }
    // The key first: a certificate without its key would be a broken pair next start.
    if (!fs::write_secret_file_atomic(key_file, key_pem, error)) return false;
    if (!fs::write_file_atomic(cert_file, cert_pem, error)) {
        std::error_code ignored;
        // With both files absent again, the next HTTPS start can make a new pair; a key left alone
        // would block that in run_server.
        std::filesystem::remove(key_file, ignored);
        return false;
    }
    return true;
}

}  // namespace tv::core
