/*
 * Binds six HTTP routes to one TeacherLogin. Each handler passes on only the client address,
 * parsed body or session that its operation needs, and send turns the returned Answer into a JSON
 * response with its status.
 */
#include "accounts/login_routes.hpp"

namespace tv::accounts {
namespace {

http::Response send(Answer answer) {
    return http::Response::json(answer.body, answer.status);
}

}  // namespace

// The handlers keep login by reference, so it must outlive the app's use of these routes.
void register_login_routes(http::App& app, TeacherLogin& login) {
    app.get("/api/captcha",
            [&login](http::Request& req) { return send(login.get_captcha(req.remote_addr)); });
    app.post("/api/login/teacher", [&login](http::Request& req) {
        return send(login.login(req.remote_addr, req.json_any(), req.session()));
    });
    app.post("/api/logout",
             [&login](http::Request& req) { return send(login.logout(req.session())); });
    app.get("/api/current",
            [&login](http::Request& req) { return send(login.current(req.session())); });
    app.post("/api/account/password", [&login](http::Request& req) {
        return send(login.change_password(req.json_any(), req.session()));
    });
    app.get("/api/account/check-admin",
            [&login](http::Request& req) { return send(login.check_admin(req.session())); });
}

}  // namespace tv::accounts
