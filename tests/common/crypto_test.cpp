/*
 * Checks encodings, digests, key derivation, random data, sealing and password storage.
 * Deterministic functions are held to published vectors; random ones are checked by size, shape
 * and the absence of repeats. The password tests build on the earlier parts: they split a stored
 * hash, decode its base64 fields and derive the key again with pbkdf2_sha256. Functions that parse
 * outside text report bad input as an empty optional or false, so most refusals are tested without
 * exceptions.
 */
#include "common/crypto.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/text.hpp"

namespace {

namespace crypto = tv::crypto;

TEST(CryptoBase64, KnownVectors) {
    struct Case {
        std::string raw, standard, url;
    };
    // RFC 4648 section 10, plus bytes that differ between the two alphabets.
    const std::vector<Case> cases = {
        {"", "", ""},
        {"f", "Zg==", "Zg"},
        {"fo", "Zm8=", "Zm8"},
        {"foo", "Zm9v", "Zm9v"},
        {"foob", "Zm9vYg==", "Zm9vYg"},
        {"fooba", "Zm9vYmE=", "Zm9vYmE"},
        {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
        {"\xfb\xff", "+/8=", "-_8"},
        {"中", "5Lit", "5Lit"},
    };
    // Each row runs in both directions, so an encoder and a decoder that share the same mistake
    // cannot hide it from each other.
    for (const auto& c : cases) {
        EXPECT_EQ(crypto::base64_encode(c.raw), c.standard);
        EXPECT_EQ(crypto::base64url_encode(c.raw), c.url);
        EXPECT_EQ(crypto::base64_decode(c.standard), c.raw) << c.standard;
        EXPECT_EQ(crypto::base64url_decode(c.url), c.raw) << c.url;
    }
}

TEST(CryptoBase64, RoundTripsEveryLength) {
    // Lengths 0 to 40 pass through each remainder modulo 3 many times, and that remainder decides
    // the padding: 3 bytes need none, 4 bytes need two signs, 5 bytes need one.
    for (std::size_t n = 0; n <= 40; ++n) {
        const std::string raw = crypto::random_bytes(n);
        EXPECT_EQ(crypto::base64_decode(crypto::base64_encode(raw)), raw) << n;
        EXPECT_EQ(crypto::base64url_decode(crypto::base64url_encode(raw)), raw) << n;
    }
}

TEST(CryptoBase64, RejectsInvalidText) {
    const std::vector<std::string> bad_standard = {
        "Zg", "Zg=", "Z===", "Zm9v!", "Zm 9v", "Zm9v\n", "-_8=", "=Zg=", "Zg==Zg==", "Zg=a",
    };
    // The standard form is strict: padding must be present and complete, nothing may follow it,
    // whitespace is not skipped, and the URL alphabet is refused.
    for (const auto& s : bad_standard) EXPECT_FALSE(crypto::base64_decode(s).has_value()) << s;

    const std::vector<std::string> bad_url = {"+/8", "Z", "Zg=", "Zm9vY", "a b", "Zg===", "Z=g"};
    // Without padding the length alone must make sense. A single character left after groups of
    // four, as in "Z" or "Zm9vY", carries 6 bits and cannot form a byte. Padding may be absent or
    // complete, but "Zg=" is neither.
    for (const auto& s : bad_url) EXPECT_FALSE(crypto::base64url_decode(s).has_value()) << s;
    // Correct padding is tolerated in the URL form.
    EXPECT_EQ(crypto::base64url_decode("Zg=="), "f");
}

TEST(CryptoDigest, KnownVectors) {
    EXPECT_EQ(crypto::md5_hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(crypto::md5_hex(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(crypto::hex(crypto::sha256("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // RFC 4231 test case 2.
    EXPECT_EQ(crypto::hex(crypto::hmac_sha256("Jefe", "what do ya want for nothing?")),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

TEST(CryptoPbkdf2, Rfc7914Vectors) {
    struct Case {
        std::string password, salt;
        int iterations;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"passwd", "salt", 1,
         "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
         "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"},
        {"Password", "NaCl", 80000,
         "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
         "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d"},
    };
    for (const auto& c : cases) {
        // 64 bytes span two SHA-256 blocks of 32, so the vectors also cover the joining of derived
        // blocks, which a 32-byte key would not reach.
        EXPECT_EQ(crypto::hex(crypto::pbkdf2_sha256(c.password, c.salt, c.iterations, 64)),
                  c.expected);
    }
}

TEST(CryptoRandom, SizesAndUuidShape) {
    EXPECT_EQ(crypto::random_bytes(0).size(), 0u);
    EXPECT_EQ(crypto::random_bytes(33).size(), 33u);
    EXPECT_NE(crypto::random_bytes(32), crypto::random_bytes(32));

    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        const std::string u = crypto::uuid4();
        ASSERT_EQ(u.size(), 36u) << u;
        for (std::size_t p = 0; p < u.size(); ++p) {
            // The groups have 8, 4, 4, 4 and 12 digits, which puts the hyphens at 8, 13, 18 and
            // 23.
            if (p == 8 || p == 13 || p == 18 || p == 23) {
                EXPECT_EQ(u[p], '-') << u;
            } else {
                EXPECT_NE(std::string_view("0123456789abcdef").find(u[p]), std::string::npos) << u;
            }
        }
        // The digit at 14 is the version. The one at 19 holds the variant, whose top bits are 10,
        // leaving only 8, 9, a or b.
        EXPECT_EQ(u[14], '4') << u;
        EXPECT_NE(std::string_view("89ab").find(u[19]), std::string::npos) << u;
        seen.insert(u);
    }
    EXPECT_EQ(seen.size(), 50u);
}

TEST(CryptoAead, SealOpenAndTamperRejection) {
    const std::string key = crypto::random_bytes(32);
    const std::string plain = "会话 data {\"user\":\"t\"}";
    const std::string sealed = crypto::aead_seal(key, plain);
    // Layout: a 12-byte nonce, ciphertext as long as the plain text, then a 16-byte tag. The
    // positions and lengths used below follow from it.
    ASSERT_EQ(sealed.size(), 12 + plain.size() + 16);
    EXPECT_EQ(crypto::aead_open(key, sealed), plain);
    EXPECT_NE(crypto::aead_seal(key, plain), sealed);  // fresh nonce each time
    EXPECT_EQ(crypto::aead_open(key, crypto::aead_seal(key, "")), "");

    // One flipped bit in the nonce, the ciphertext or the tag must all be caught.
    for (std::size_t pos : {std::size_t{0}, std::size_t{12}, sealed.size() - 1}) {
        // A new copy for each position, so that exactly one bit differs from the sealed text.
        std::string t = sealed;
        t[pos] = static_cast<char>(t[pos] ^ 1);
        EXPECT_FALSE(crypto::aead_open(key, t).has_value()) << pos;
    }
    EXPECT_FALSE(crypto::aead_open(crypto::random_bytes(32), sealed).has_value());
    // 27 bytes is one short of the 12 + 16 that even an empty message needs.
    EXPECT_FALSE(crypto::aead_open(key, sealed.substr(0, 27)).has_value());
    // A key of the wrong length gives no value when opening but throws when sealing.
    EXPECT_FALSE(crypto::aead_open(key.substr(0, 16), sealed).has_value());
    EXPECT_THROW(crypto::aead_seal(key.substr(0, 16), plain), std::invalid_argument);
}

TEST(CryptoCompare, ConstantTimeEqual) {
    EXPECT_TRUE(crypto::constant_time_equal("", ""));
    EXPECT_TRUE(crypto::constant_time_equal("abc", "abc"));
    EXPECT_FALSE(crypto::constant_time_equal("abc", "abd"));
    EXPECT_FALSE(crypto::constant_time_equal("abc", "abcd"));
}

TEST(CryptoPassword, HashFormAndVerification) {
    const std::string stored = crypto::hash_password("密码 pw");
    // The stored form is scheme$iterations$salt$key. Standard base64 has no '$', so splitting on
    // it is unambiguous.
    const auto parts = tv::text::split(stored, '$');
    ASSERT_EQ(parts.size(), 4u) << stored;
    EXPECT_EQ(parts[0], "pbkdf2_sha256");
    EXPECT_EQ(parts[1], std::to_string(crypto::kPasswordIterations));
    const auto salt = crypto::base64_decode(parts[2]);
    const auto key = crypto::base64_decode(parts[3]);
    // Must be an ASSERT: both optionals are dereferenced next.
    ASSERT_TRUE(salt && key);
    EXPECT_EQ(salt->size(), 16u);
    EXPECT_EQ(*key, crypto::pbkdf2_sha256("密码 pw", *salt, crypto::kPasswordIterations, 32));

    EXPECT_TRUE(crypto::is_password_hash(stored));
    EXPECT_TRUE(crypto::verify_password("密码 pw", stored));
    EXPECT_FALSE(crypto::verify_password("密码 pW", stored));
    EXPECT_FALSE(crypto::verify_password("", stored));
    EXPECT_NE(crypto::hash_password("密码 pw"), stored);  // fresh salt
}

TEST(CryptoPassword, VerifiesAnyStoredIterationCount) {
    const std::string salt = "0123456789abcdef";
    // The count of 3 is read from the stored text, not from kPasswordIterations, so hashes made
    // with another count keep verifying.
    const std::string stored = "pbkdf2_sha256$3$" + crypto::base64_encode(salt) + "$" +
                               crypto::base64_encode(crypto::pbkdf2_sha256("pw", salt, 3, 32));
    EXPECT_TRUE(crypto::verify_password("pw", stored));
    EXPECT_FALSE(crypto::verify_password("px", stored));
}

TEST(CryptoPassword, LegacyPlainValues) {
    struct Case {
        std::string stored, given;
        bool ok;
    };
    const std::vector<Case> cases = {
        {"123456", "123456", true},   {"123456", "12345", false},     {"Secret", "secret", false},
        {"Secret", "Secret ", false}, {"中文密码", "中文密码", true},
    };
    // A value without the hash form is compared as plain text, exactly: letter case and a trailing
    // space both count.
    for (const auto& c : cases) {
        EXPECT_FALSE(crypto::is_password_hash(c.stored));
        EXPECT_EQ(crypto::verify_password(c.given, c.stored), c.ok) << c.stored << "/" << c.given;
    }
}

TEST(CryptoPassword, MalformedHashNeverVerifies) {
    // Derived with the salt and single iteration that the well-formed string below carries, so
    // each bad row differs from a working hash only in its form.
    const std::string key = crypto::base64_encode(crypto::pbkdf2_sha256("x", "salt", 1, 32));
    const std::vector<std::string> cases = {
        "pbkdf2_sha256$",
        "pbkdf2_sha256$1$c2FsdA==",
        "pbkdf2_sha256$abc$c2FsdA==$" + key,
        "pbkdf2_sha256$0$c2FsdA==$" + key,
        "pbkdf2_sha256$-1$c2FsdA==$" + key,
        "pbkdf2_sha256$ 1$c2FsdA==$" + key,
        "pbkdf2_sha256$1$c2Fsd!==$" + key,
        "pbkdf2_sha256$1$c2FsdA==$",
        "pbkdf2_sha256$1$c2FsdA==$" + key + "$extra",
    };
    // The well-formed variant verifies, so the failures above come from the form alone.
    ASSERT_TRUE(crypto::verify_password("x", "pbkdf2_sha256$1$c2FsdA==$" + key));
    for (const auto& stored : cases) {
        // A malformed value still counts as a hash. If it did not, it would be compared as plain
        // text, and the last check, which gives the stored text itself as the password, would
        // succeed.
        EXPECT_TRUE(crypto::is_password_hash(stored)) << stored;
        EXPECT_FALSE(crypto::verify_password("x", stored)) << stored;
        EXPECT_FALSE(crypto::verify_password(stored, stored)) << stored;  // not a plain value
    }
}

// The pool hands each drawn byte out once: across its block refills, from several threads,
// no two draws repeat, and large asks come whole.
TEST(RandomPool, DrawsNeverRepeatAcrossRefillsAndThreads) {
    crypto::RandomPool pool;
    std::mutex mu;
    std::set<std::string> seen;
    std::size_t drawn = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) {
                // Drawn before the lock is taken, so the threads really meet inside the pool; the
                // mutex guards only the set and the counter.
                std::string b = pool.bytes(8);
                std::lock_guard lock(mu);
                EXPECT_EQ(b.size(), 8u);
                seen.insert(std::move(b));
                ++drawn;
            }
        });
    }
    for (auto& t : threads) t.join();
    // 4 threads with 1000 draws make 4000 values of 8 bytes. The odds of a chance repeat are below
    // one in a trillion, so a smaller set means bytes were handed out twice.
    EXPECT_EQ(seen.size(), drawn);
    EXPECT_EQ(pool.bytes(1000).size(), 1000u);
    EXPECT_EQ(pool.bytes(0).size(), 0u);
}

}  // namespace
