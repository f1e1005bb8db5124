#include "core/app_factory.hpp"

#include <cstdlib>
#include <filesystem>

#include "accounts/login_routes.hpp"
#include "ai_services/ai_routes.hpp"
#include "common/crypto.hpp"
#include "core/qr_route.hpp"
#include "core/static_routes.hpp"
#include "data_manager/login_state.hpp"
#include "data_platform/assignment_routes.hpp"
#include "data_platform/submission_routes.hpp"
#include "workspace/template_routes.hpp"
#include "workspace/workspace_routes.hpp"

namespace tv::core {

std::string session_secret_from_env() {
    const char* v = std::getenv("SECRET_KEY");
    if (v && *v) return v;
    return crypto::random_bytes(32);
}

std::unique_ptr<http::App> build_app(Services& services, const std::string& secret) {
    auto app = std::make_unique<http::App>(secret);
    const Paths& paths = services.paths;

    // A logged-in teacher's data is in the cache before any route looks at it.
    data::TeacherDataCache& teachers = services.data->teachers;
    app->before_request([&teachers](http::Request& req) -> std::optional<http::Response> {
        if (auto teacher = data::get_current_teacher(&req.session()))
            teachers.load_teacher_data_to_memory(*teacher);
        return std::nullopt;
    });

    register_static_routes(*app, paths, *services.data);
    accounts::register_login_routes(*app, *services.teacher_login);
    data_platform::register_submission_routes(*app, *services.submissions, services.data->accounts);
    data_platform::register_assignment_routes(*app, paths, services.data->teachers);
    workspace::register_workspace_routes(*app, paths, *services.data);
    workspace::register_template_routes(*app, paths, *services.data);
    ai_services::register_ai_routes(*app, *services.data, *services.ai);
    register_qr_route(*app);

    std::error_code ec;
    std::filesystem::create_directories(paths.template_attachment_folder(), ec);
    return app;
}

}  // namespace tv::core
