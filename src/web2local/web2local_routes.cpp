/*
 * Connects two HTTP routes to the shared Web2LocalService. The convert route works out who is
 * asking, hands the JSON body to api_web2local_convert and returns that reply's body and status;
 * the progress route reads the service's progress registry while such a conversion runs. Both turn
 * exceptions into a 500 answer carrying the exception's text.
 */
#include "web2local/web2local_routes.hpp"

#include "common/log.hpp"
#include "data_manager/login_state.hpp"
#include "web2local/convert_request.hpp"

namespace tv::web2local {

void register_web2local_routes(http::App& app, data::DataStore& store, Web2LocalService& service) {
    app.post(
        "/api/web2local/convert",
        [&store, &service](http::Request& req) {
            try {
                const auto teacher = data::get_current_teacher(&req.session());
                const bool admin = data::is_admin(&req.session(), store.accounts);
                // teacher may be empty at this point: the route doesn't test for a login itself,
                // so that answer has to come back through r.status.
                ConvertReply r = api_web2local_convert(service, teacher, admin, req.json_any());
                return http::Response::json(r.body, r.status);
            } catch (const std::exception& e) {
                log::line(std::string("❌ 网页转换失败: ") + e.what());
                return http::Response::error(500, e.what());
            }
        },
        http::RouteOptions{.long_call = true});

    app.get("/api/web2local/progress/<request_id>", [&service](http::Request& req) {
        try {
            const auto teacher = data::get_current_teacher(&req.session());
            if (!teacher) return http::Response::error(401, "未登录");
            // The lookup takes the session's teacher as well as the id.
            auto report = service.progress().report(*teacher, req.params["request_id"]);
            if (!report) return http::Response::error(404, "未找到该转换任务");
            return http::Response::json(*report);
        } catch (const std::exception& e) {
            return http::Response::error(500, e.what());
        }
    });
}

}  // namespace tv::web2local
