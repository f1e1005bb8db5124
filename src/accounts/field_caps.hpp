#pragma once
// Upper bounds on the text fields the account, class and student stores keep. Without them
// one request could put megabytes into accounts.json or a student list, which every login
// then reads and parses.
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "http/app.hpp"

namespace tv::accounts {

// Why `body` cannot be stored (the first field past its bound, e.g. "姓名过长（最多50个字符）"),
// or nullopt. Looks at the object's own fields and, for a batch, at every object in its
// "students" or "teachers" array.
std::optional<std::string> oversized_field(const Json& body);

// True for the routes whose bodies go into those stores.
bool is_store_route(std::string_view path);

// Before every request to a store route: a body with a field past its bound is answered 400.
void install_field_caps(http::App& app);

}  // namespace tv::accounts
