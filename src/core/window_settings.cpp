/*
 * Builds the console window's settings by asking a replaceable lookup function for two variables;
 * from_env passes the process environment as that lookup.
 */
#include "core/window_settings.hpp"

#include <cstdlib>

#include "common/text.hpp"

namespace tv::core {

WindowSettings WindowSettings::from(const std::function<const char*(const char*)>& lookup) {
    auto value = [&](const char* name) -> std::string {
        const char* v = lookup(name);
        return v ? text::trim(v) : std::string();
    };
    WindowSettings s;
    s.support_contact = value("TV_SUPPORT_CONTACT");
    // The value is already trimmed, so one made of spaces gets the default too.
    if (s.support_contact.empty()) s.support_contact = kDefaultSupportContact;
    s.project_url = value("TV_PROJECT_URL");
    return s;
}

WindowSettings WindowSettings::from_env() {
    return from([](const char* name) { return static_cast<const char*>(std::getenv(name)); });
}

}  // namespace tv::core
