#pragma once
// What the routes of every subsystem share: the folders, the data store and the login
// state of the server. One instance per process, made by start-up (tests make their own
// over a temporary program folder, with their own clock).
#include <memory>

#include "accounts/captcha/renderer.hpp"
#include "accounts/login_guard.hpp"
#include "accounts/teacher_login.hpp"
#include "ai_services/ai_service.hpp"
#include "common/paths.hpp"
#include "common/periodic_worker.hpp"
#include "data_manager/data_store.hpp"
#include "data_platform/submission_store.hpp"

namespace tv::core {

struct Services {
    // env: where the AI keys come from (the process environment, read once here).
    explicit Services(Paths p, data::SecondsClock clock = data::epoch_seconds,
                      const ai_services::EnvLookup& env = ai_services::process_environment());
    Services(const Services&) = delete;
    Services& operator=(const Services&) = delete;

    Paths paths;
    data::SecondsClock clock;
    // TV_SESSION_IDLE_HOURS: a teacher session idle longer than this ends (default 12 h).
    double session_idle_seconds;
    std::unique_ptr<data::DataStore> data;
    std::unique_ptr<accounts::LoginGuard> login_guard;
    std::unique_ptr<captcha::Renderer> captcha;  // null when the drawing library fails
    std::unique_ptr<accounts::TeacherLogin> teacher_login;
    std::unique_ptr<data_platform::SubmissionStore> submissions;
    std::unique_ptr<ai_services::AiService> ai;
    // Sweeps the login guard every minute (declared last: it stops before the guard goes).
    std::unique_ptr<PeriodicWorker> guard_sweep;

    data::AccountStore& accounts() { return data->accounts; }
};

}  // namespace tv::core
