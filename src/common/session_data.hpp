#pragma once
// What a session holds: a JSON object of named values and whether a request changed it.
// The HTTP layer carries it in a sealed cookie (http/session.hpp); the login state reads and
// writes it without knowing about HTTP.
#include <string>
#include <string_view>

#include "common/json.hpp"

namespace tv {

class SessionData {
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

}  // namespace tv
