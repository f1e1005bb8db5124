#include "http/session.hpp"

#include "common/crypto.hpp"

namespace tv::http {

const Json* Session::get(std::string_view key) const {
    auto it = data_.find(key);
    return it == data_.end() ? nullptr : &*it;
}

std::string Session::get_string(std::string_view key) const {
    const Json* v = get(key);
    return v && v->is_string() ? v->get<std::string>() : std::string();
}

void Session::set(std::string key, Json value) {
    data_[std::move(key)] = std::move(value);
    modified_ = true;
}

void Session::erase(std::string_view key) {
    auto it = data_.find(key);
    if (it != data_.end()) {
        data_.erase(it);
        modified_ = true;
    }
}

void Session::clear() {
    if (!data_.empty()) modified_ = true;
    data_ = Json::object();
}

void Session::load(Json object) {
    data_ = std::move(object);
    modified_ = false;
}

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
    if (!parsed || !parsed->is_object()) return std::nullopt;
    return parsed;
}

}  // namespace tv::http
