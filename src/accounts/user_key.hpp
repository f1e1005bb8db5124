#pragma once
// A teacher's own key for the read-only task-data addresses (no login needed there, so the key
// opens every task's answers). It is made only when someone asks, never silently, and a new
// one replaces the old, whose addresses stop working at once.
#include <string>

#include "accounts/answer.hpp"
#include "data_manager/accounts.hpp"

namespace tv::accounts {

// 32 lower-case hexadecimal digits of a random version-4 UUID.
std::string make_user_key();

// Gives `username` a fresh key and answers it: {"success", "message", "user_key"}.
Answer replace_user_key(data::AccountStore& accounts, const std::string& username);

}  // namespace tv::accounts
