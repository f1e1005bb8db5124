#include "accounts/student_routes.hpp"

#include "data_manager/login_state.hpp"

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
    // The student pages ask who is logged in (null: nobody, which is no error for the entry
    // page), and end the student's login without touching a teacher login in the same browser.
    app.get("/api/student/current", [](http::Request& req) {
        Json body = Json::object();
        body["success"] = true;
        body["user"] = data::get_current_student(&req.session());
        return http::Response::json(body);
    });
    app.post("/api/student/logout", [](http::Request& req) {
        if (data::get_current_student(&req.session()).is_object())
            data::clear_current_student(req.session());
        Json body = Json::object();
        body["success"] = true;
        body["message"] = "已退出登录";
        return http::Response::json(body);
    });
    app.post("/api/login/guest", [&login](http::Request&) { return send(login.guest()); });
    app.get("/api/public/tasks", [&login](http::Request&) { return send(login.public_tasks()); });
}

}  // namespace tv::accounts
