#pragma once
// Routes of the teacher's profile, password recovery by SMS and registration.
#include "accounts/profile.hpp"
#include "accounts/registration.hpp"
#include "accounts/sms_recovery.hpp"
#include "http/app.hpp"

namespace tv::accounts {

void register_account_routes(http::App& app, Profile& profile, SmsRecovery& recovery,
                             Registration& registration);

}  // namespace tv::accounts
