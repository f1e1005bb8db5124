#include "accounts/first_login.hpp"

#include "common/crypto.hpp"

namespace tv::accounts {
namespace {

// The built-in initial password is in the documentation anyway; one set by the school in
// the environment is theirs, and is never printed or sent.
bool builtin_password(const data::AccountStore& accounts) {
    return accounts.default_initial_password() == data::kFallbackInitialPassword;
}

// Only the server PC itself is told that the initial password still works; a student's
// browser learns nothing from the login page.
bool loopback(std::string_view address) {
    return address.starts_with("127.") || address == "::1" || address.starts_with("::ffff:127.");
}

}  // namespace

bool default_account_unchanged(data::AccountStore& accounts) {
    auto record = accounts.get_teacher_info(kDefaultAccount);
    if (!record.ok() || !record.value().is_object()) return false;
    const Json& stored = record.value();
    if (!stored.contains("password") || !stored["password"].is_string()) return false;
    return crypto::verify_password(accounts.default_initial_password(),
                                   stored["password"].get<std::string>());
}

void register_first_login_routes(http::App& app, data::AccountStore& accounts) {
    app.get("/api/login/hint", [&accounts](http::Request& req) {
        Json body = {{"success", true}, {"show", false}};
        if (loopback(req.remote_addr) && default_account_unchanged(accounts)) {
            body["show"] = true;
            body["username"] = std::string(kDefaultAccount);
            if (builtin_password(accounts))
                body["password"] = std::string(data::kFallbackInitialPassword);
        }
        return http::Response::json(body);
    });
}

}  // namespace tv::accounts
