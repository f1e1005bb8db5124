#pragma once
// The session: a JSON object (common/session_data.hpp) carried in a sealed cookie
// (AES-256-GCM under a key derived from the application secret). A cookie that does not open
// counts as no session.
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "common/session_data.hpp"

namespace tv::http {

inline constexpr std::string_view kSessionCookie = "session";

// The session map itself lives in common/, so the data layer can use it without HTTP.
using Session = SessionData;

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
