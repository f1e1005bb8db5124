/*
 * Binds the AI addresses to their handlers. A handler takes the login and role from the request's
 * session, passes them with the posted JSON to the function that does the work, and turns what
 * comes back into a JSON response. Configuration, site setup, template and progress requests are
 * answered from state the server already holds, while the page, image and video routes are
 * registered as long calls. The handlers capture the data store and the AI service by reference,
 * so both must outlive the app that runs them.
 */
#include "ai_services/ai_routes.hpp"

#include "ai_services/config_admin.hpp"
#include "ai_services/media_generation.hpp"
#include "ai_services/config_ini_save.hpp"
#include "ai_services/page_generation.hpp"
#include "ai_services/task_questions.hpp"
#include "common/log.hpp"
#include "data_manager/login_state.hpp"

namespace tv::ai_services {
namespace {

// The Reply carries its own status, so the generating function decides between success and each
// kind of error.
http::Response send(const Reply& r) {
    return http::Response::json(r.body, r.status);
}

// The administrator test of the AI routes reads the role from the account file, as every
// other subsystem does: a demoted administrator loses the rights at once.
bool is_admin(const http::Request& req, data::DataStore& store) {
    return data::is_admin(&req.session(), store.accounts);
}

// Nothing is refused here: without a login the teacher is simply absent, and the called function
// receives the Caller in that state.
Caller caller_of(const http::Request& req, data::DataStore& store) {
    return {data::get_current_teacher(&req.session()), is_admin(req, store)};
}

// A handler that answers 500 with the failure's text instead of letting it escape.
http::Handler guarded(http::Handler h) {
    // The handler is moved into the closure, so the wrapper owns it for as long as the route
    // exists.
    return [h = std::move(h)](http::Request& req) {
        try {
            return h(req);
        } catch (const std::exception& e) {
            return http::Response::error(500, e.what());
        }
    };
}

}  // namespace

void register_ai_routes(http::App& app, data::DataStore& store, AiService& ai) {
    app.get("/api/ai/config", guarded([&store, &ai](http::Request& req) {
                Json body = Json::object();
                body["success"] = true;
                // The role does not gate this route, it selects the view: a caller who is not an
                // administrator gets the image model section with an empty api_key.
                body["config"] = config_view(ai.config().get_ai_config(), is_admin(req, store));
                return http::Response::json(body);
            }));

    app.post("/api/ai/config", guarded([&store, &ai](http::Request& req) {
                 // Checked before the body is looked at, so a refused caller cannot reach the
                 // store.
                 if (!is_admin(req, store))
                     return http::Response::error(403, "权限不足，仅管理员可访问");
                 // A missing or non-object body counts as an empty update: no section changes and
                 // the answer is still 200.
                 const ConfigUpdate result = update_ai_config(ai.config(), req.json_any());
                 if (result.status != 200)
                     return http::Response::error(result.status, result.message);
                 Json body = Json::object();
                 body["success"] = true;
                 body["message"] = result.message;
                 return http::Response::json(body);
             }));

    // The settings in memory go into config.ini; under the configuration's lock, so the
    // file gets one consistent record and two saves never interleave.
    app.post("/api/ai/config/save-ini", guarded([&store, &ai](http::Request& req) {
                 if (!is_admin(req, store))
                     return http::Response::error(403, "权限不足，仅管理员可访问");
                 ConfigIniSave result;
                 // update is used here for its lock. The callback returns false because the record
                 // is only read, so there is nothing to store; result is filled before update
                 // returns.
                 ai.config().update([&](Json& config) {
                     result = save_config_ini(ai.paths(), config, ai.config().defaults());
                     return false;
                 });
                 // A refusal keeps the status chosen by the save: 409 for an unreadable
                 // config.ini, 400 for a value with a line break, 500 for a failed write.
                 if (result.status != 200)
                     return http::Response::error(result.status, result.message);
                 Json body = Json::object();
                 body["success"] = true;
                 body["message"] = result.message;
                 return http::Response::json(body);
             }));

    app.get("/api/site-setup", guarded([&ai](http::Request&) {
                const Json config = ai.config().get_ai_config();
                Json body = Json::object();
                body["success"] = true;
                // A record without site_setup gives an empty object, so the field is present in
                // the answer either way.
                body["site_setup"] = config.value("site_setup", Json::object());
                return http::Response::json(body);
            }));

    const http::RouteOptions long_call{.long_call = true};
    app.post(
        "/api/ai/generate-page",
        [&store, &ai](http::Request& req) {
            // Handled here instead of through guarded, so that the failure is also logged and its
            // text gets a prefix.
            try {
                return send(ai_generate_page(ai, caller_of(req, store), req.json_any()));
            } catch (const std::exception& e) {
                log::line(std::string("🔥 生成网页异常: ") + e.what());
                return http::Response::error(500, std::string("服务器内部错误: ") + e.what());
            }
        },
        long_call);
    app.post(
        "/api/ai/generate-page-from-folder",
        [&store, &ai](http::Request& req) {
            // Logged like the route above, but the client gets the bare exception text without the
            // prefix.
            try {
                return send(generate_page_from_folder(ai, caller_of(req, store), req.json_any()));
            } catch (const std::exception& e) {
                log::line(std::string("🔥 生成网页异常: ") + e.what());
                return http::Response::error(500, e.what());
            }
        },
        long_call);

    app.post(
        "/api/ai/generate-image",
        [&store, &ai](http::Request& req) {
            return send(ai_generate_image(ai, caller_of(req, store), req.json_any()));
        },
        long_call);
    app.post(
        "/api/ai/generate-video",
        [&store, &ai](http::Request& req) {
            return send(ai_generate_video(ai, caller_of(req, store), req.json_any()));
        },
        long_call);

    app.post("/api/ai/generate-task-questions", [&store, &ai](http::Request& req) {
        return send(
            generate_task_questions(ai, store.task_meta, caller_of(req, store), req.json_any()));
    });

    app.get("/api/interactive-templates", guarded([&store](http::Request& req) {
                // The login is checked before the shared data is fetched.
                if (!data::get_current_teacher(&req.session()))
                    return http::Response::error(401, "未登录");
                const Json shared = store.shared.get_shared_data();
                Json body = Json::object();
                body["success"] = true;
                // An absent list is answered as an empty array, so the client can loop over it
                // without a test.
                body["templates"] = shared.value("interactiveTemplates", Json::array());
                return http::Response::json(body);
            }));

    app.get("/api/ai/progress/<request_id>", guarded([&ai](http::Request& req) {
                const auto teacher = data::get_current_teacher(&req.session());
                // Must come before the lookup, which dereferences teacher.
                if (!teacher) return http::Response::error(401, "未登录");
                // The lookup takes the teacher as well as the id, so an id used by another teacher
                // gives 404, the same answer as an unknown one.
                auto report = ai.progress().report(*teacher, req.params["request_id"]);
                if (!report) return http::Response::error(404, "未找到该生成任务");
                return http::Response::json(*report);
            }));
}

}  // namespace tv::ai_services
