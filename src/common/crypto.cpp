/*
 * Wraps OpenSSL's random numbers, digests, HMAC, PBKDF2 and AES-256-GCM, adds hex and base64
 * codecs, and builds password records from these. Binary results are raw bytes held in a
 * std::string. Functions that produce hashes, keys or sealed data throw when OpenSSL fails, while
 * decoding and aead_open answer nullopt. hash_password writes the text record that verify_password
 * takes apart, so a change to the format must be made in both.
 */
#include "common/crypto.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <array>
#include <climits>
#include <memory>
#include <stdexcept>

#include "common/text.hpp"

namespace tv::crypto {
namespace {

const unsigned char* bytes(std::string_view s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

constexpr char kStd[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encode(std::string_view in, const char* alphabet, bool pad) {
    std::string out;
    // Rounds up to whole groups of four: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((in.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= in.size(); i += 3) {
        // The cast to uint8_t comes first because char may be signed; a byte of 0x80 or more would
        // otherwise spread ones over its neighbours' bits.
        const uint32_t v = (uint32_t{uint8_t(in[i])} << 16) | (uint32_t{uint8_t(in[i + 1])} << 8) |
                           uint8_t(in[i + 2]);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    const std::size_t rest = in.size() - i;
    // One byte left makes two characters, two bytes make three. "M" (77) gives the indexes 19 and
    // 16, so "TQ", or "TQ==" with padding.
    if (rest > 0) {
        uint32_t v = uint32_t{uint8_t(in[i])} << 16;
        if (rest == 2) v |= uint32_t{uint8_t(in[i + 1])} << 8;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        if (rest == 2) out += alphabet[(v >> 6) & 63];
        if (pad) out.append(rest == 1 ? "==" : "=");
    }
    return out;
}

// Decodes unpadded base64 text over the given alphabet; nullopt on any foreign character
// or an impossible length.
std::optional<std::string> decode(std::string_view in, const char* alphabet) {
    // A single character beyond the full groups holds 6 bits, too few for a byte.
    if (in.size() % 4 == 1) return std::nullopt;
    std::array<int, 256> table;
    table.fill(-1);
    for (int i = 0; i < 64; ++i) table[static_cast<uint8_t>(alphabet[i])] = i;
    std::string out;
    out.reserve(in.size() / 4 * 3 + 2);
    uint32_t acc = 0;
    int bits = 0;
    for (char c : in) {
        const int v = table[static_cast<uint8_t>(c)];
        if (v < 0) return std::nullopt;
        // acc is never cleared: old bits fall off the top of the unsigned value and the mask below
        // picks the current byte. For "TQ" it becomes 19 * 64 + 16 = 1232 with 12 bits; shifted
        // right by 4 that is 77, "M".
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    return out;
}

// Strips "=" padding, which must bring the length to a multiple of four.
std::optional<std::string_view> strip_padding(std::string_view in) {
    const std::size_t body = in.find_last_not_of('=') + 1;  // npos + 1 == 0
    const std::size_t pad = in.size() - body;
    // A final group has at least two real characters, so three "=" cannot be right.
    if (pad > 2) return std::nullopt;
    if (pad > 0 && in.size() % 4 != 0) return std::nullopt;
    return in.substr(0, body);
}

std::string digest(const EVP_MD* md, std::string_view data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(data.data(), data.size(), out, &len, md, nullptr) != 1) {
        throw std::runtime_error("digest failed");
    }
    return std::string(reinterpret_cast<char*>(out), len);
}

// Lets unique_ptr free the context on each way out, exceptions included.
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

constexpr std::size_t kNonce = 12;
constexpr std::size_t kTag = 16;
constexpr std::string_view kScheme = "pbkdf2_sha256$";

}  // namespace

std::string random_bytes(std::size_t n) {
    std::string out(n, '\0');
    if (n > 0 &&
        RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) {
        throw std::runtime_error("secure random source failed");
    }
    return out;
}

std::string RandomPool::bytes(std::size_t n) {
    // Large requests bypass the pool and its lock. This also ensures that a request served below
    // fits in a freshly filled block.
    if (n > kBlock / 4) return random_bytes(n);
    std::lock_guard lock(mu_);
    // A remainder too short for the request is thrown away, not joined with new bytes; given the
    // limit above, that is less than a quarter of a block.
    if (kBlock - used_ < n) {
        if (RAND_bytes(block_.data(), static_cast<int>(kBlock)) != 1)
            throw std::runtime_error("secure random source failed");
        used_ = 0;
    }
    std::string out(reinterpret_cast<const char*>(block_.data() + used_), n);
    // Moving past the bytes just given keeps them from being handed out twice.
    used_ += n;
    return out;
}

std::string hex(std::string_view data) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(data.size() * 2);
    for (char c : data) {
        // High half first: 0x4D becomes "4d".
        out += kHex[uint8_t(c) >> 4];
        out += kHex[uint8_t(c) & 15];
    }
    return out;
}

std::string base64_encode(std::string_view data) {
    return encode(data, kStd, true);
}

std::optional<std::string> base64_decode(std::string_view text) {
    // The standard form always carries its padding.
    if (text.size() % 4 != 0) return std::nullopt;
    const auto body = strip_padding(text);
    if (!body) return std::nullopt;
    return decode(*body, kStd);
}

std::string base64url_encode(std::string_view data) {
    return encode(data, kUrl, false);
}

std::optional<std::string> base64url_decode(std::string_view text) {
    // Padding is optional here, but when present it must be right.
    const auto body = strip_padding(text);
    if (!body) return std::nullopt;
    return decode(*body, kUrl);
}

std::string sha256(std::string_view data) {
    return digest(EVP_sha256(), data);
}

std::string md5_hex(std::string_view data) {
    return hex(digest(EVP_md5(), data));
}

std::string hmac_sha256(std::string_view key, std::string_view data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), bytes(data), data.size(), out,
             &len) == nullptr) {
        throw std::runtime_error("HMAC failed");
    }
    return std::string(reinterpret_cast<char*>(out), len);
}

std::string pbkdf2_sha256(std::string_view password, std::string_view salt, int iterations,
                          std::size_t length) {
    std::string out(length, '\0');
    // The range checks stand before the call so that length is known to fit when it is cast to
    // int.
    if (iterations < 1 || length > INT_MAX ||
        PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), bytes(salt),
                          static_cast<int>(salt.size()), iterations, EVP_sha256(),
                          static_cast<int>(length),
                          reinterpret_cast<unsigned char*>(out.data())) != 1) {
        throw std::runtime_error("PBKDF2 failed");
    }
    return out;
}

bool constant_time_equal(std::string_view a, std::string_view b) {
    // The length is not secret; the contents are compared without early exit.
    if (a.size() != b.size()) return false;
    // Two empty views are equal without a call, as their data pointers may be null.
    return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string uuid4() {
    std::string b = random_bytes(16);
    // Byte 6 becomes 0x40 to 0x4F, so the third group starts with 4; byte 8 becomes 0x80 to 0xBF,
    // so the fourth starts with 8, 9, a or b.
    b[6] = static_cast<char>((uint8_t(b[6]) & 0x0F) | 0x40);  // version 4
    b[8] = static_cast<char>((uint8_t(b[8]) & 0x3F) | 0x80);  // RFC 4122 variant
    const std::string h = hex(b);
    return h.substr(0, 8) + '-' + h.substr(8, 4) + '-' + h.substr(12, 4) + '-' + h.substr(16, 4) +
           '-' + h.substr(20);
}

// The result is nonce, ciphertext, tag: 5 bytes of plaintext give 12 + 5 + 16 = 33. The nonce is
// drawn anew for each call because GCM loses its protection when one repeats under the same key.
std::string aead_seal(std::string_view key, std::string_view plaintext) {
    if (key.size() != 32) throw std::invalid_argument("AES-256-GCM needs a 32-byte key");
    // The margin of 64 covers the 28 bytes added, so whatever is sealed here also passes
    // aead_open's size limit.
    if (plaintext.size() > INT_MAX - 64) throw std::invalid_argument("plaintext too large");
    const std::string nonce = random_bytes(kNonce);
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    std::string out(kNonce + plaintext.size() + kTag, '\0');
    out.replace(0, kNonce, nonce);
    // GCM ciphertext is as long as the plaintext, which is why the tag can be written at ct +
    // plaintext.size().
    auto* ct = reinterpret_cast<unsigned char*>(out.data()) + kNonce;
    int len = 0, fin = 0;
    if (!ctx ||
        EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bytes(key), bytes(nonce)) != 1 ||
        EVP_EncryptUpdate(ctx.get(), ct, &len, bytes(plaintext),
                          static_cast<int>(plaintext.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), ct + len, &fin) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTag, ct + plaintext.size()) != 1) {
        throw std::runtime_error("AES-GCM encryption failed");
    }
    return out;
}

std::optional<std::string> aead_open(std::string_view key, std::string_view sealed) {
    // 28 bytes is the shortest valid input, an empty plaintext; the substr arithmetic below relies
    // on this minimum.
    if (key.size() != 32 || sealed.size() < kNonce + kTag || sealed.size() > INT_MAX) {
        return std::nullopt;
    }
    const std::string_view nonce = sealed.substr(0, kNonce);
    const std::string_view ct = sealed.substr(kNonce, sealed.size() - kNonce - kTag);
    std::string tag(sealed.substr(sealed.size() - kTag));
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    std::string out(ct.size(), '\0');
    auto* pt = reinterpret_cast<unsigned char*>(out.data());
    int len = 0, fin = 0;
    // The tag has to be set before the final step, which checks it. Until then out holds
    // unverified plaintext, so it is returned only after the whole chain succeeds.
    if (!ctx ||
        EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bytes(key), bytes(nonce)) != 1 ||
        EVP_DecryptUpdate(ctx.get(), pt, &len, bytes(ct), static_cast<int>(ct.size())) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTag, tag.data()) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), pt + len, &fin) != 1) {
        return std::nullopt;  // wrong key or altered data: the tag does not verify
    }
    return out;
}

// The record is scheme, iterations, salt and key, parted by "$", which base64 never contains.
// Because the count is stored, records keep verifying after kPasswordIterations changes.
std::string hash_password(std::string_view password) {
    const std::string salt = random_bytes(16);
    const std::string key = pbkdf2_sha256(password, salt, kPasswordIterations, 32);
    return std::string(kScheme) + std::to_string(kPasswordIterations) + '$' + base64_encode(salt) +
           '$' + base64_encode(key);
}

bool is_password_hash(std::string_view stored) {
    // Looks at the prefix only; a damaged record still counts as a hash here and is refused by
    // verify_password.
    return stored.starts_with(kScheme);
}

bool verify_password(std::string_view password, std::string_view stored) {
    if (!is_password_hash(stored)) return constant_time_equal(password, stored);
    const auto parts = text::split(stored.substr(kScheme.size()), '$');
    if (parts.size() != 3 || parts[0].empty()) return false;
    // Digits only: the count must come from our own writer, not from lenient parsing.
    for (char c : parts[0]) {
        if (c < '0' || c > '9') return false;
    }
    // Nine digits reach at most 999999999, which fits a 32-bit int, so stoi cannot throw.
    if (parts[0].size() > 9) return false;
    const int iterations = std::stoi(parts[0]);
    const auto salt = base64_decode(parts[1]);
    const auto key = base64_decode(parts[2]);
    // An empty key must be refused: the derived key would be empty too, and constant_time_equal
    // calls two empty values equal, so every password would match.
    if (iterations < 1 || !salt || !key || key->empty()) return false;
    // Deriving as many bytes as the stored key has keeps the lengths equal, so the contents
    // decide.
    return constant_time_equal(pbkdf2_sha256(password, *salt, iterations, key->size()), *key);
}

bool decoy_password_check(std::string_view password) {
    // Hashed once, on the first call. Later calls cost one derivation with the current iteration
    // count, like checking a real record, and the outcome is dropped: the answer is false even for
    // the decoy's own password.
    static const std::string decoy = hash_password("tessivar-no-such-account");
    (void)verify_password(password, decoy);
    return false;
}

}  // namespace tv::crypto
