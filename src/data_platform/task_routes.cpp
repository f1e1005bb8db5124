/*
 * Binds the task and submission-data URLs to TaskData methods and turns their replies into HTTP
 * responses. The routes with a user key do not look at the session; the teacher routes build a
 * SessionTeacher from it and leave login and rights checks to TaskData. The handlers keep
 * references to tasks and accounts, so both must outlive the app.
 */
#include "data_platform/task_routes.hpp"

#include "data_manager/login_state.hpp"
#include "workspace/route_helpers.hpp"

namespace tv::data_platform {
namespace {

http::Response send(const Reply& r) {
    return http::Response::json(r.body, r.status);
}

}  // namespace

void register_task_routes(http::App& app, TaskData& tasks, data::AccountStore& accounts,
                          workspace::FlagIndex* index) {
    // Copied into the teacher handlers, because this function has returned by the time a request
    // arrives. The admin right is looked up anew on each call, and only when somebody is logged
    // in.
    const auto who = [&accounts](const http::Request& req) {
        SessionTeacher t;
        t.username = data::get_current_teacher(&req.session());
        t.is_admin = t.username && data::is_admin(&req.session(), accounts);
        return t;
    };

    app.get("/api/data/<user_key>/<task_name>/all", [&tasks](http::Request& req) {
        return send(tasks.records_by_key(req.params["user_key"], req.params["task_name"]));
    });
    app.get("/api/data/<user_key>/<task_name>/alldata", [&tasks](http::Request& req) {
        auto text = tasks.text_by_key(req.params["user_key"], req.params["task_name"]);
        // A refusal goes out as JSON with its own status; only the successful answer is plain
        // text.
        if (auto* refused = std::get_if<Reply>(&text)) return send(*refused);
        return http::Response::text(std::move(std::get<std::string>(text)));
    });
    app.get("/api/deepseek-info", [&tasks](http::Request& req) {
        return send(tasks.deepseek_info(req.query("user_key")));
    });

    app.get("/api/teacher/user-key",
            [&tasks, who](http::Request& req) { return send(tasks.own_user_key(who(req))); });
    app.get("/api/teacher/tasks",
            [&tasks, who](http::Request& req) { return send(tasks.list_tasks(who(req))); });
    app.get("/api/teacher/tasks/<path:task_path>", [&tasks, who](http::Request& req) {
        return send(tasks.read_meta(who(req), req.query("teacher"), req.params["task_path"]));
    });
    app.route({"PUT"}, "/api/teacher/tasks/<path:task_path>",
              workspace::invalidating(index, [&tasks, who](http::Request& req) {
                  return send(tasks.update_meta(who(req), req.query("teacher"),
                                                req.params["task_path"], req.json_any()));
              }));
    app.route({"DELETE"}, "/api/teacher/tasks/<path:task_name>",
              workspace::invalidating(index, [&tasks, who](http::Request& req) {
                  // Takes no teacher parameter, so even an admin deletes only in their own folder.
                  return send(tasks.delete_task(who(req), req.params["task_name"]));
              }));
}

}  // namespace tv::data_platform
