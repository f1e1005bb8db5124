#pragma once
// Cryptographic helpers over OpenSSL.
#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tv::crypto {

// Bytes from a cryptographically secure source. Throws std::runtime_error on failure.
std::string random_bytes(std::size_t n);

// Small amounts of the same secure bytes for frequent callers, drawn from the source a
// block at a time: each draw from it costs a system call, which a busy path notices.
class RandomPool {
  public:
    std::string bytes(std::size_t n);

  private:
    static constexpr std::size_t kBlock = 1024;
    std::mutex mu_;
    std::array<unsigned char, kBlock> block_{};
    std::size_t used_ = kBlock;
};
std::string hex(std::string_view bytes);
std::string base64_encode(std::string_view bytes);
std::optional<std::string> base64_decode(std::string_view text);
// URL-safe alphabet, no padding.
std::string base64url_encode(std::string_view bytes);
std::optional<std::string> base64url_decode(std::string_view text);

std::string sha256(std::string_view data);                             // raw 32 bytes
std::string hmac_sha256(std::string_view key, std::string_view data);  // raw 32 bytes
std::string md5_hex(std::string_view data);
std::string pbkdf2_sha256(std::string_view password, std::string_view salt, int iterations,
                          std::size_t length);
bool constant_time_equal(std::string_view a, std::string_view b);
// Random version-4 UUID in the canonical 36-character form.
std::string uuid4();

// AES-256-GCM with a 32-byte key: nonce(12) || ciphertext || tag(16).
std::string aead_seal(std::string_view key, std::string_view plaintext);
std::optional<std::string> aead_open(std::string_view key, std::string_view sealed);

// Password storage: "pbkdf2_sha256$<iterations>$<salt b64>$<key b64>".
inline constexpr int kPasswordIterations = 120000;
std::string hash_password(std::string_view password);
bool is_password_hash(std::string_view stored);
// True when password matches stored. A stored value without the scheme marker is a plain
// password from an older file: it matches on exact equality (the caller re-stores it).
bool verify_password(std::string_view password, std::string_view stored);
// As long as verify_password against a real hash, and always false: a login for a name that
// does not exist costs the same time, so the answer's timing does not tell who exists.
bool decoy_password_check(std::string_view password);

}  // namespace tv::crypto
