/*
 * Puts the web application together from services that already exist. Request checks are installed
 * first: session checks, field caps, then a hook that brings the logged-in teacher's data into the
 * cache. After that each subsystem registers its routes and is handed the services it works with.
 * The app is returned to the caller, while the services stay with whoever passed them in.
 */
#include "core/app_factory.hpp"

#include <cstdlib>
#include <filesystem>

#include "accounts/account_routes.hpp"
#include "accounts/admin_routes.hpp"
#include "accounts/field_caps.hpp"
#include "accounts/first_login.hpp"
#include "accounts/login_routes.hpp"
#include "accounts/password_change.hpp"
#include "accounts/student_routes.hpp"
#include "ai_services/ai_routes.hpp"
#include "classes/class_routes.hpp"
#include "classes/private_student_routes.hpp"
#include "common/crypto.hpp"
#include "core/lan_addresses.hpp"
#include "core/qr_route.hpp"
#include "core/static_routes.hpp"
#include "core/upload_limit_route.hpp"
#include "data_manager/login_state.hpp"
#include "data_platform/analysis_routes.hpp"
#include "data_platform/assignment_routes.hpp"
#include "data_platform/student_folder_routes.hpp"
#include "data_platform/submission_routes.hpp"
#include "data_platform/task_routes.hpp"
#include "speech/speech_routes.hpp"
#include "web2local/web2local_routes.hpp"
#include "workspace/public_routes.hpp"
#include "workspace/template_routes.hpp"
#include "workspace/workspace_routes.hpp"

namespace tv::core {

std::string session_secret_from_env() {
    const char* v = std::getenv("SECRET_KEY");
    // An empty variable counts as unset, so sessions are not keyed with an empty secret.
    if (v && *v) return v;
    // Each call draws new bytes, so the result has to be kept and reused: an app built with
    // another secret would not accept sessions made under this one.
    return crypto::random_bytes(32);
}

std::unique_ptr<http::App> build_app(Services& services, const std::string& secret) {
    auto app = std::make_unique<http::App>(secret);
    const Paths& paths = services.paths;

    // Outdated and idle sessions end, and marked ones are held to the password change,
    // before anything else looks at the session.
    accounts::install_session_checks(*app, services.data->sessions, services.clock,
                                     services.session_idle_seconds);
    // Text fields of the account, class and student stores have upper bounds.
    accounts::install_field_caps(*app);

    // A logged-in teacher's data is in the cache before any route looks at it. A teacher
    // not in the cache is looked up first: a session whose account was deleted counts as
    // logged out (deleting an account drops its cache entry, so this is where it shows).
    data::DataStore& store = *services.data;
    // The hook holds a reference to the store, so services must outlive the app. Each path returns
    // nullopt: it prepares data or logs the session out, but never answers the request itself.
    app->before_request([&store](http::Request& req) -> std::optional<http::Response> {
        auto teacher = data::get_current_teacher(&req.session());
        // Requests without a logged-in teacher, such as anonymous ones, have nothing to load.
        if (!teacher) return std::nullopt;
        // The account is looked up only on a cache miss, so a cached teacher costs no lookup on
        // later requests.
        if (!store.teachers.is_cached(*teacher)) {
            auto record = store.accounts.get_teacher_info(*teacher);
            // Only a lookup that succeeded and found no record ends the login. A failed lookup
            // says nothing about the account, so the session is kept; otherwise a passing storage
            // error would log teachers out.
            if (record.ok() && record.value().is_null()) {
                data::clear_current_user(req.session());
                return std::nullopt;
            }
        }
        // Reached for cached teachers too, and after a failed lookup. The deleted-account case has
        // returned before this, so no data is loaded for it.
        store.teachers.load_teacher_data_to_memory(*teacher);
        return std::nullopt;
    });

    register_static_routes(*app, paths, *services.data);
    accounts::register_login_routes(*app, *services.teacher_login);
    accounts::register_admin_routes(*app, *services.teacher_admin);
    classes::register_class_routes(*app, *services.classes);
    accounts::register_account_routes(*app, *services.profile, *services.recovery,
                                      *services.registration);
    accounts::register_first_login_routes(*app, services.data->accounts);
    data_platform::register_submission_routes(*app, *services.submissions, services.data->accounts);
    data_platform::register_assignment_routes(*app, paths, services.data->teachers);
    workspace::register_workspace_routes(*app, paths, *services.data, {},
                                         services.flag_index.get());
    workspace::register_public_folder_routes(*app, *services.public_folders, *services.data);
    workspace::register_template_routes(*app, paths, *services.data);
    ai_services::register_ai_routes(*app, *services.data, *services.ai);
    web2local::register_web2local_routes(*app, *services.data, *services.web2local);
    register_qr_route(*app);
    register_lan_address_route(*app, services.ports);
    register_upload_limit_route(*app, services.max_upload_bytes);
    accounts::register_student_routes(*app, *services.student_login);
    classes::register_private_student_routes(*app, *services.private_students);
    data_platform::register_analysis_routes(*app, *services.tasks, services.data->accounts,
                                            *services.ai);
    speech::register_speech_routes(*app, *services.speech, services.data->accounts);
    // Here and for the workspace routes, get() passes a plain pointer to the flag index; ownership
    // stays with services.
    data_platform::register_task_routes(*app, *services.tasks, services.data->accounts,
                                        services.flag_index.get());
    data_platform::register_student_folder_routes(*app, *services.student_folders);

    std::error_code ec;
    // A folder that already exists is no error. With ec a file system error is reported there
    // instead of thrown, so the app is still returned when the folder cannot be made.
    std::filesystem::create_directories(paths.template_attachment_folder(), ec);
    return app;
}

}  // namespace tv::core
