/*
 * Maps the teacher administration routes onto one TeacherAdmin, captured by reference, so it must
 * outlive the handlers. Each handler passes the session first, which leaves decisions about the
 * caller to TeacherAdmin, and send() turns the Answer into JSON.
 */
#include "accounts/admin_routes.hpp"

namespace tv::accounts {
namespace {

http::Response send(Answer answer) {
    return http::Response::json(answer.body, answer.status);
}

}  // namespace

void register_admin_routes(http::App& app, TeacherAdmin& admin) {
    app.get("/api/admin/teachers",
            [&admin](http::Request& req) { return send(admin.list(req.session())); });
    app.post("/api/admin/teachers", [&admin](http::Request& req) {
        return send(admin.create(req.session(), req.json_any()));
    });
    app.route({"PUT"}, "/api/admin/teachers/<username>", [&admin](http::Request& req) {
        // The target account comes from the path; the key must match the <username> placeholder in
        // the route.
        return send(admin.update(req.session(), req.params["username"], req.json_any()));
    });
    app.route({"DELETE"}, "/api/admin/teachers/<username>", [&admin](http::Request& req) {
        return send(admin.remove(req.session(), req.params["username"]));
    });
    app.post("/api/admin/teachers/<username>/user-key", [&admin](http::Request& req) {
        return send(admin.replace_user_key(req.session(), req.params["username"]));
    });
}

}  // namespace tv::accounts
