#pragma once
// The session: a JSON object carried in a sealed cookie (AES-256-GCM under a key derived
// from the application secret). A cookie that does not open counts as no session.
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"

namespace tv::http {

inline constexpr std::string_view kSessionCookie = "session";

class Session {
  public:
    const Json& data() const { return data_; }
    const Json* get(std::string_view key) const;
    std::string get_string(std::string_view key) const;  // "" when absent or not text
    void set(std::string key, Json value);
    void erase(std::string_view key);
    void clear();
    bool modified() const { return modified_; }
    // Replaces the content without marking it modified (used when a cookie is opened).
    void load(Json object);

  private:
    Json data_ = Json::object();
    bool modified_ = false;
};

class SessionCodec {
  public:
    // secret: any length; the cookie key is derived from it.
    explicit SessionCodec(std::string_view secret);
    std::string seal(const Json& session) const;
    // nullopt for a tampered, foreign, expired or malformed cookie.
    std::optional<Json> open(std::string_view cookie_value) const;

  private:
    std::string key_;
};

}  // namespace tv::http
