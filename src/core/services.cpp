/*
 * Builds the objects the routes share and wires them together in dependency order. Three limits
 * come from environment variables, each with a default when the value is missing or unusable. The
 * data store comes first, then the login, SMS, submission and workspace parts that are handed
 * references to it or to one another. The periodic sweep starts last, when the guard it works on
 * exists.
 */
#include "core/services.hpp"

#include "common/fs.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "data_manager/login_state.hpp"

#include <cstdlib>

namespace tv::core {
namespace {

// TV_SUBMISSION_CACHE_MB: memory for parsed submission records (default 256).
std::size_t submission_cache_budget() {
    // An unset or empty variable takes the default silently; only an unusable value is logged.
    if (const char* v = std::getenv("TV_SUBMISSION_CACHE_MB"); v && *v) {
        // Zero is accepted here, unlike in the two settings below; 64 gives 67,108,864 bytes.
        if (auto mb = text::parse_int(v); mb && *mb >= 0)
            return static_cast<std::size_t>(*mb) * 1024 * 1024;
        log::line(std::string("⚠️ 环境变量 TV_SUBMISSION_CACHE_MB 无效: ") + v +
                  "，使用默认值");
    }
    return data_platform::kDefaultCacheBudget;
}

// TV_SESSION_IDLE_HOURS: how long a teacher session may stay unused (default 12).
double session_idle_seconds() {
    if (const char* v = std::getenv("TV_SESSION_IDLE_HOURS"); v && *v) {
        // Whole hours from 1 to 8760, one year; 2 gives 7200 seconds.
        if (auto hours = text::parse_int(v); hours && *hours > 0 && *hours <= 24 * 365)
            return static_cast<double>(*hours) * 3600;
        log::line(std::string("⚠️ 环境变量 TV_SESSION_IDLE_HOURS 无效: ") + v +
                  "，使用默认值");
    }
    return data::kDefaultSessionIdleSeconds;
}

// TV_MAX_RECORD_BYTES: largest stored submission record (default 10 MiB).
std::size_t max_record_bytes() {
    if (const char* v = std::getenv("TV_MAX_RECORD_BYTES"); v && *v) {
        if (auto n = text::parse_int(v); n && *n > 0) return static_cast<std::size_t>(*n);
        log::line(std::string("⚠️ 环境变量 TV_MAX_RECORD_BYTES 无效: ") + v +
                  "，使用默认值");
    }
    return data_platform::kDefaultMaxRecordBytes;
}

}  // namespace

// Members are initialised in the order the struct declares them, so paths is ready when the data
// store takes it; p has been moved from by then. The clock is kept by reference and must outlive
// this object.
Services::Services(Paths p, const Clock& clock, const ai_services::EnvLookup& env)
    : paths(std::move(p)),
      clock(clock),
      session_idle_seconds(core::session_idle_seconds()),
      data(std::make_unique<data::DataStore>(paths, clock)),
      login_guard(std::make_unique<accounts::LoginGuard>(clock)) {
    std::string error;
    // A failure here is not fatal: captcha stays null, and TeacherLogin receives that null
    // pointer.
    captcha = captcha::Renderer::create(paths.web_folder() / "webfonts" / "arial.ttf", &error);
    if (!captcha) log::line("⚠️ 验证码绘制库无法启动: " + error);
    teacher_login = std::make_unique<accounts::TeacherLogin>(*data, *login_guard, captcha.get());
    student_guard = std::make_unique<accounts::StudentLoginGuard>(
        clock, accounts::StudentLoginGuard::address_limit_from_env());
    student_login = std::make_unique<accounts::StudentLogin>(*data, *student_guard);
    teacher_admin = std::make_unique<accounts::TeacherAdmin>(*data, paths);
    classes = std::make_unique<classes::ClassApi>(*data);
    sms = std::make_unique<accounts::SMSService>(accounts::SmsSettings::from_env(env));
    sms_limiter = std::make_unique<accounts::SmsSendLimiter>(clock);
    // The one sender made here serves both recovery and registration, so their codes pass through
    // the same limiter. It dereferences sms and sms_limiter, which must therefore be created
    // first.
    sms_sender = std::make_unique<accounts::SmsCodeSender>(data->codes, *sms, *sms_limiter);
    profile = std::make_unique<accounts::Profile>(data->accounts);
    recovery = std::make_unique<accounts::SmsRecovery>(data->accounts, data->codes, *sms_sender,
                                                       data->sessions);
    registration =
        std::make_unique<accounts::Registration>(data->accounts, data->codes, *sms_sender);
    submissions = std::make_unique<data_platform::SubmissionStore>(paths, submission_cache_budget(),
                                                                   max_record_bytes());
    // Needs the submission store from the step above.
    tasks = std::make_unique<data_platform::TaskData>(paths, *data, *submissions);
    private_students = std::make_unique<classes::PrivateStudentsApi>(*data);
    ai = std::make_unique<ai_services::AiService>(paths, env, clock);
    web2local = std::make_unique<web2local::Web2LocalService>(paths, env);
    speech = speech::SpeechService::create(paths);
    flag_index = std::make_unique<workspace::FlagIndex>(paths);
    public_folders = std::make_unique<workspace::PublicFolders>(paths, flag_index.get());
    student_folders = std::make_unique<data_platform::StudentFolders>(paths, data->task_meta);
    // The worker's callback captures this, which stays valid because Services cannot be copied or
    // moved. It runs every 60 seconds and uses login_guard, so the worker must stop before the
    // guard is destroyed.
    guard_sweep = std::make_unique<PeriodicWorker>(std::chrono::seconds(60),
                                                   [this] { login_guard->sweep(); });
}

}  // namespace tv::core
