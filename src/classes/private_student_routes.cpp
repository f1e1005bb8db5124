/*
 * Binds the URLs of a teacher's private students to PrivateStudentsApi. Each handler passes the
 * logged-in teacher, where needed the path id and the JSON body, and send converts the answer. The
 * handlers keep a reference to api, which must therefore live as long as the routes.
 */
#include "classes/private_student_routes.hpp"

#include "data_manager/login_state.hpp"

namespace tv::classes {

using workspace::Answer;
namespace {

http::Response send(const workspace::Answer& a) {
    return http::Response::json(a.body, a.status);
}

// Without a login this is nullopt, and the API method called answers 401, so no handler has to
// check for it.
std::optional<std::string> teacher_of(const http::Request& req) {
    return data::get_current_teacher(&req.session());
}

}  // namespace

void register_private_student_routes(http::App& app, PrivateStudentsApi& api) {
    // Used only to build the paths during registration; the handlers do not capture it.
    const std::string base = "/api/teacher/private-students";
    app.get(base, [&api](http::Request& req) { return send(api.list(teacher_of(req))); });
    app.get(base + "/initial-password",
            [&api](http::Request& req) { return send(api.initial_password(teacher_of(req))); });
    app.post(base,
             [&api](http::Request& req) { return send(api.add(teacher_of(req), req.json_any())); });
    app.post(base + "/batch", [&api](http::Request& req) {
        return send(api.batch_add(teacher_of(req), req.json_any()));
    });
    app.post(base + "/batch-delete", [&api](http::Request& req) {
        return send(api.batch_delete(teacher_of(req), req.json_any()));
    });
    app.post(base + "/reset-password", [&api](http::Request& req) {
        return send(api.reset_password(teacher_of(req), req.json_any()));
    });
    app.route({"PUT"}, base + "/<student_id>", [&api](http::Request& req) {
        return send(api.update(teacher_of(req), req.params["student_id"], req.json_any()));
    });
    app.route({"DELETE"}, base + "/<student_id>", [&api](http::Request& req) {
        return send(api.remove(teacher_of(req), req.params["student_id"]));
    });
}

}  // namespace tv::classes
