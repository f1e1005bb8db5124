#pragma once
// What the routes of every subsystem share: the folders, the data store and the login
// state of the server. One instance per process, made by start-up (tests make their own
// over a temporary program folder, with their own clock).
#include <atomic>
#include <cstdint>
#include <memory>

#include "accounts/captcha/renderer.hpp"
#include "accounts/login_guard.hpp"
#include "accounts/profile.hpp"
#include "accounts/registration.hpp"
#include "accounts/sms_recovery.hpp"
#include "accounts/sms_service.hpp"
#include "accounts/student_login.hpp"
#include "accounts/teacher_admin.hpp"
#include "accounts/teacher_login.hpp"
#include "ai_services/ai_service.hpp"
#include "classes/class_api.hpp"
#include "classes/private_students_api.hpp"
#include "common/clock.hpp"
#include "common/paths.hpp"
#include "common/periodic_worker.hpp"
#include "core/lan_addresses.hpp"
#include "data_manager/data_store.hpp"
#include "data_platform/student_folders.hpp"
#include "data_platform/submission_store.hpp"
#include "data_platform/task_data.hpp"
#include "speech/speech_service.hpp"
#include "web2local/web2local_service.hpp"
#include "workspace/flag_index.hpp"
#include "workspace/public_folders.hpp"

namespace tv::core {

struct Services {
    // env: where the AI keys come from (the process environment, read once here).
    explicit Services(Paths p, const Clock& clock = real_clock(),
                      const ai_services::EnvLookup& env = ai_services::process_environment());
    Services(const Services&) = delete;
    Services& operator=(const Services&) = delete;

    Paths paths;
    const Clock& clock;  // the one every time limit of the login state reads
    // TV_SESSION_IDLE_HOURS: a teacher session idle longer than this ends (default 12 h).
    double session_idle_seconds;
    std::unique_ptr<data::DataStore> data;
    std::unique_ptr<accounts::LoginGuard> login_guard;
    std::unique_ptr<captcha::Renderer> captcha;  // null when the drawing library fails
    std::unique_ptr<accounts::TeacherLogin> teacher_login;
    std::unique_ptr<accounts::StudentLoginGuard> student_guard;
    std::unique_ptr<accounts::StudentLogin> student_login;
    std::unique_ptr<accounts::TeacherAdmin> teacher_admin;
    std::unique_ptr<classes::ClassApi> classes;
    // The SMS gateway client (settings from env) and the flows that send codes through it.
    std::unique_ptr<accounts::SMSService> sms;
    std::unique_ptr<accounts::SmsSendLimiter> sms_limiter;
    std::unique_ptr<accounts::SmsCodeSender> sms_sender;
    std::unique_ptr<accounts::Profile> profile;
    std::unique_ptr<accounts::SmsRecovery> recovery;
    std::unique_ptr<accounts::Registration> registration;
    std::unique_ptr<data_platform::SubmissionStore> submissions;
    std::unique_ptr<data_platform::TaskData> tasks;
    std::unique_ptr<classes::PrivateStudentsApi> private_students;
    std::unique_ptr<ai_services::AiService> ai;
    std::unique_ptr<web2local::Web2LocalService> web2local;
    std::unique_ptr<speech::SpeechService> speech;
    // The public and shared flags of the courseware tree, kept between requests.
    std::unique_ptr<workspace::FlagIndex> flag_index;
    std::unique_ptr<workspace::PublicFolders> public_folders;
    std::unique_ptr<data_platform::StudentFolders> student_folders;
    ListeningPorts ports;  // filled by start-up once the listeners run
    // The largest file upload the listeners accept (TV_MAX_BODY_BYTES); set by start-up.
    std::atomic<std::uint64_t> max_upload_bytes{1ull << 30};
    // Sweeps the login guard every minute (declared last: it stops before the guard goes).
    std::unique_ptr<PeriodicWorker> guard_sweep;

    data::AccountStore& accounts() { return data->accounts; }
};

}  // namespace tv::core
