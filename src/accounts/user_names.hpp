#pragma once
// Rules for the user name of a new account. The name becomes the teacher's folders, which a
// Windows PC compares without regard to letter case and where device names cannot be files.
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"

namespace tv::accounts {

// Names the courseware tree uses for its own folders.
bool is_reserved_username(std::string_view name);

// Why username cannot be given to a new account beside `teachers` (the teacher array), or
// nullopt when it can. Registration and the administrators' account creation both ask this.
std::optional<std::string> new_username_refusal(std::string_view username, const Json& teachers);

}  // namespace tv::accounts
