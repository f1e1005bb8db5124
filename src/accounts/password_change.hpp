#pragma once
// The logged-in teacher's own password change, and the gate that holds a session marked
// "must change password" (a login with the default initial password) to that change.
#include <optional>

#include "accounts/teacher_login.hpp"
#include "data_manager/data_store.hpp"
#include "http/app.hpp"
#include "http/session.hpp"

namespace tv::accounts {

// Checks in order: a session teacher (401 "未登录"); the three fields present and non-empty;
// new equals confirmation; at least 6 characters; not the default initial password; the
// account exists (404); the current password verifies; then the new one is stored hashed.
// Success ends every other session of the account and re-issues this one, unmarked. Wrong
// current passwords are limited per account as wrong logins are per address (429 past it).
// body: the parsed request body, or null when it was not JSON.
Answer change_password(data::DataStore& store, http::Session& session, const Json* body,
                       LoginGuard& guard);

// While a session carries the mark, every API route but the password change, /api/current
// and /api/logout answers 403 "请先修改初始密码". Pages and their files stay reachable, so
// the workspace can show the change form.
std::optional<http::Response> hold_for_password_change(const http::Request& req);

// Before every request: ends teacher sessions that are outdated or idle too long, then holds
// marked sessions to the password change.
void install_session_checks(http::App& app, data::SessionGenerations& generations,
                            const Clock& clock, double idle_seconds);

}  // namespace tv::accounts
