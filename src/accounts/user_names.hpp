#pragma once
// Rules for the user name of a new account. The name becomes the teacher's folders, which a
// Windows PC compares without regard to letter case and where device names cannot be files.
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"

namespace tv::accounts {

// CON, PRN, AUX, NUL, COM1..COM9, LPT1..LPT9, in any letter case, also with an extension.
bool is_windows_device_name(std::string_view name);

// Names the courseware tree uses for its own folders.
bool is_reserved_username(std::string_view name);

// Why username cannot be given to a new account beside `teachers` (the teacher array), or
// nullopt when it can.
std::optional<std::string> new_username_refusal(std::string_view username, const Json& teachers);

}  // namespace tv::accounts
