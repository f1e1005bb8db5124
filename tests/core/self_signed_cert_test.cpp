// The certificate a fresh installation makes for its HTTPS port.
#include "core/self_signed_cert.hpp"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <ctime>
#include <memory>

#include "common/fs.hpp"
#include "common/temp_dir.hpp"

namespace tv::core {
namespace {

using tv::testing::TempDir;

// Key pairs are created in temporary folders and read back through OpenSSL, so the tests judge the
// files on disk and not just the return value. The parsed certificate is checked against its key,
// its alternative names are flattened to text for an ordered comparison, and its dates are held
// between two limits. The remaining tests cover a folder that does not exist and the list of
// interface addresses.
struct Loaded {
    // A unique_ptr whose deleter is a function pointer has no default constructor, so both members
    // must name their deleter here.
    std::unique_ptr<X509, decltype(&X509_free)> cert{nullptr, X509_free};
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{nullptr, EVP_PKEY_free};
};

// An unreadable file becomes empty text, which the PEM readers turn into a null pointer, so the
// caller has to check both members before using them.
Loaded load(const std::filesystem::path& cert, const std::filesystem::path& key) {
    Loaded out;
    const auto cert_text = fs::read_file(cert).value_or("");
    const auto key_text = fs::read_file(key).value_or("");
    // The BIO reads the string's memory in place, so the text must outlive it; being declared
    // earlier, it is destroyed later.
    std::unique_ptr<BIO, decltype(&BIO_free)> cb(
        BIO_new_mem_buf(cert_text.data(), static_cast<int>(cert_text.size())), BIO_free);
    std::unique_ptr<BIO, decltype(&BIO_free)> kb(
        BIO_new_mem_buf(key_text.data(), static_cast<int>(key_text.size())), BIO_free);
    out.cert.reset(PEM_read_bio_X509(cb.get(), nullptr, nullptr, nullptr));
    out.key.reset(PEM_read_bio_PrivateKey(kb.get(), nullptr, nullptr, nullptr));
    return out;
}

std::vector<std::string> alt_names(X509* cert) {
    std::vector<std::string> out;
    // The list is newly allocated and belongs to this function. It is null when the extension is
    // absent; the loop then does nothing and the free call accepts null.
    auto* names =
        static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
    for (int i = 0; names && i < sk_GENERAL_NAME_num(names); ++i) {
        const GENERAL_NAME* n = sk_GENERAL_NAME_value(names, i);
        if (n->type == GEN_DNS) {
            out.push_back("DNS:" + std::string(reinterpret_cast<const char*>(
                                       ASN1_STRING_get0_data(n->d.dNSName))));
        } else if (n->type == GEN_IPADD && ASN1_STRING_length(n->d.iPAddress) == 4) {
            const unsigned char* b = ASN1_STRING_get0_data(n->d.iPAddress);
            out.push_back("IP:" + std::to_string(b[0]) + "." + std::to_string(b[1]) + "." +
                          std::to_string(b[2]) + "." + std::to_string(b[3]));
        }
    }
    GENERAL_NAMES_free(names);
    return out;
}

TEST(SelfSignedCert, MatchingP256PairForTheGivenAddressesValidAboutTwoYears) {
    TempDir dir;
    const auto cert = dir.path() / "cert.pem";
    const auto key = dir.path() / "key.pem";
    std::string error;
    ASSERT_TRUE(
        create_self_signed_certificate(cert, key, {"192.168.1.20", "10.1.2.3", "bad"}, &error))
        << error;

    const Loaded l = load(cert, key);
    ASSERT_TRUE(l.cert && l.key);
    EXPECT_EQ(X509_check_private_key(l.cert.get(), l.key.get()), 1);
    EXPECT_EQ(X509_verify(l.cert.get(), l.key.get()), 1) << "signed by its own key";
    EXPECT_EQ(EVP_PKEY_get_base_id(l.key.get()), EVP_PKEY_EC);
    EXPECT_EQ(EVP_PKEY_get_bits(l.key.get()), 256);
    // Order counts here. The two local names come first without being asked for, and "bad" is
    // dropped without failing the whole call.
    EXPECT_EQ(alt_names(l.cert.get()),
              (std::vector<std::string>{"DNS:localhost", "IP:127.0.0.1", "IP:192.168.1.20",
                                        "IP:10.1.2.3"}));

    std::time_t now = std::time(nullptr);
    // Two years are about 730 days, so the end date must fall within 30 days either side of that.
    std::time_t in_700_days = now + 700L * 86400, in_760_days = now + 760L * 86400;
    // X509_cmp_time returns 0 on error, so a date that cannot be parsed fails these checks as
    // well.
    EXPECT_LT(X509_cmp_time(X509_get0_notBefore(l.cert.get()), &now), 0);
    EXPECT_GT(X509_cmp_time(X509_get0_notAfter(l.cert.get()), &in_700_days), 0);
    EXPECT_LT(X509_cmp_time(X509_get0_notAfter(l.cert.get()), &in_760_days), 0);

    struct stat st {};
    ASSERT_EQ(::stat(key.c_str(), &st), 0);
    // The mask keeps the group and other bits: mode 0600 gives 0, while 0640 would give 040 and
    // fail.
    EXPECT_EQ(st.st_mode & 077, 0u) << "the key is for its owner only";
    // Nothing but the two files: no temporary names left behind.
    EXPECT_EQ(TempDir::names(dir.path()), (std::set<std::string>{"cert.pem", "key.pem"}));

    // A second pair is a different key.
    const auto cert2 = dir.path() / "c2.pem";
    const auto key2 = dir.path() / "k2.pem";
    ASSERT_TRUE(create_self_signed_certificate(cert2, key2, {}));
    // Two unreadable files would compare equal, so this also fails if neither key can be read.
    EXPECT_NE(fs::read_file(key2), fs::read_file(key));
}

TEST(SelfSignedCert, UnwritableFolderFailsWithAReasonAndLeavesNoKey) {
    TempDir dir;
    const auto missing = dir.path() / "no" / "such";
    std::string error;
    EXPECT_FALSE(
        create_self_signed_certificate(missing / "cert.pem", missing / "key.pem", {}, &error));
    EXPECT_FALSE(error.empty());
    // An empty listing also shows that the missing parent folders were not created on the way.
    EXPECT_TRUE(TempDir::names(dir.path()).empty());
}

TEST(SelfSignedCert, InterfaceAddressesAreIpv4WithoutLoopback) {
    for (const auto& a : interface_ipv4_addresses()) {
        EXPECT_NE(a.rfind("127.", 0), 0u) << a;
        EXPECT_EQ(std::count(a.begin(), a.end(), '.'), 3) << a;
    }
}

}  // namespace
}  // namespace tv::core
