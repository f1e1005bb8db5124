#include "accounts/student_routes.hpp"

namespace tv::accounts {
namespace {

http::Response send(Answer answer) {
    return http::Response::json(answer.body, answer.status);
}

}  // namespace

void register_student_routes(http::App& app, StudentLogin& login) {
    app.post("/api/login/private-student", [&login](http::Request& req) {
        return send(login.login(req.remote_addr, req.json_any(), req.session()));
    });
    app.post("/api/student/password", [&login](http::Request& req) {
        return send(login.change_password(req.remote_addr, req.json_any(), req.session()));
    });
    app.post("/api/login/guest", [&login](http::Request&) { return send(login.guest()); });
    app.get("/api/public/tasks", [&login](http::Request&) { return send(login.public_tasks()); });
}

}  // namespace tv::accounts
