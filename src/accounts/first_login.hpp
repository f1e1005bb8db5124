#pragma once
// Telling a new teacher how to log in: GET /api/login/hint lets the login page name the
// default account while it still has its initial password (the console says the same at
// the first start, see initialize_data).
#include "data_manager/accounts.hpp"
#include "http/app.hpp"

namespace tv::accounts {

inline constexpr std::string_view kDefaultAccount = "teach";

// True while the default account exists and still has the initial password.
bool default_account_unchanged(data::AccountStore& accounts);

void register_first_login_routes(http::App& app, data::AccountStore& accounts);

}  // namespace tv::accounts
