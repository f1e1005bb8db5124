/*
 * Binds two POST routes to analyze_task and save_analysis, turning the session into a
 * SessionTeacher and the returned Reply into a JSON response. The handlers keep references to the
 * services, which must outlive the app.
 */
#include "data_platform/analysis_routes.hpp"

#include "data_manager/login_state.hpp"
#include "data_platform/task_analysis.hpp"

namespace tv::data_platform {

void register_analysis_routes(http::App& app, TaskData& tasks, data::AccountStore& accounts,
                              ai_services::AiService& ai) {
    const auto who = [&accounts](const http::Request& req) {
        SessionTeacher t;
        t.username = data::get_current_teacher(&req.session());
        // Admin rights are looked up only when a teacher is logged in.
        t.is_admin = t.username && data::is_admin(&req.session(), accounts);
        return t;
    };
    const auto send = [](const Reply& r) { return http::Response::json(r.body, r.status); };
    app.post(
        "/api/ai/analyze-task",
        [&tasks, &ai, who, send](http::Request& req) {
            // Only this route runs as a long call.
            return send(analyze_task(ai, tasks, who(req), req.json_any()));
        },
        http::RouteOptions{.long_call = true});
    app.post("/api/ai/save-analysis", [&ai, who, send](http::Request& req) {
        return send(save_analysis(ai, who(req), req.json_any()));
    });
}

}  // namespace tv::data_platform
