/*
 * Turns session JSON into a cookie value and back: dump, seal and base64url going out, the same
 * steps undone in reverse coming in, both under the one key derived at construction.
 */
#include "http/session.hpp"

#include "common/crypto.hpp"

namespace tv::http {

SessionCodec::SessionCodec(std::string_view secret)
    : key_(crypto::hmac_sha256("tessivar session cookie v1", secret)) {}

std::string SessionCodec::seal(const Json& session) const {
    return crypto::base64url_encode(crypto::aead_seal(key_, json::dump(session, -1)));
}

std::optional<Json> SessionCodec::open(std::string_view cookie_value) const {
    if (cookie_value.empty() || cookie_value.size() > 8192) return std::nullopt;
    auto raw = crypto::base64url_decode(cookie_value);
    if (!raw) return std::nullopt;
    auto plain = crypto::aead_open(key_, *raw);
    if (!plain) return std::nullopt;
    auto parsed = json::try_parse(*plain);
    // Valid JSON that is not an object, such as an array, counts as no session too.
    if (!parsed || !parsed->is_object()) return std::nullopt;
    return parsed;
}

}  // namespace tv::http
