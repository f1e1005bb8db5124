/*
 * Binds the class and student URLs to ClassApi. Each handler takes the session, the path variable
 * and the JSON body from the request, and send turns the answer into a response; the access checks
 * are left to the API. The handlers hold a reference to api, so it must outlive the routes
 * registered on app.
 */
#include "classes/class_routes.hpp"

namespace tv::classes {
namespace {

http::Response send(ClassAnswer answer) {
    return http::Response::json(answer.body, answer.status);
}

}  // namespace

void register_class_routes(http::App& app, ClassApi& api) {
    app.get("/api/classes",
            [&api](http::Request& req) { return send(api.list_classes(req.session())); });
    app.post("/api/classes", [&api](http::Request& req) {
        // json_any may give a null pointer, which the API methods test before they read the body.
        return send(api.create_class(req.session(), req.json_any()));
    });
    // A fixed segment wins over the class-name variable, so this path is never a class.
    app.route({"DELETE"}, "/api/classes/batch-delete", [&api](http::Request& req) {
        return send(api.batch_delete_classes(req.session(), req.json_any()));
    });
    app.route({"PUT"}, "/api/classes/<class_name>", [&api](http::Request& req) {
        return send(api.update_class(req.session(), req.params["class_name"], req.json_any()));
    });
    app.route({"DELETE"}, "/api/classes/<class_name>", [&api](http::Request& req) {
        return send(api.delete_class(req.session(), req.params["class_name"]));
    });

    app.get("/api/students",
            [&api](http::Request& req) { return send(api.list_students(req.session())); });
    app.post("/api/students", [&api](http::Request& req) {
        return send(api.add_student(req.session(), req.json_any()));
    });
    // "batch" cannot be taken for a student id here, because the route with the variable accepts
    // only DELETE.
    app.post("/api/students/batch", [&api](http::Request& req) {
        return send(api.batch_add_students(req.session(), req.json_any()));
    });
    app.route({"DELETE"}, "/api/students/<student_id>", [&api](http::Request& req) {
        return send(api.delete_student(req.session(), req.params["student_id"]));
    });
}

}  // namespace tv::classes
