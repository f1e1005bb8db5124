/*
 * Binds the HTTP routes for profile, SMS recovery and registration to three service objects. A
 * handler takes what its call needs from the request (session, JSON body or remote address), and
 * the Answer that comes back goes through send() to become the response. The lambdas capture the
 * services by reference, so these objects must outlive the handlers held by the app.
 */
#include "accounts/account_routes.hpp"

namespace tv::accounts {
namespace {

http::Response send(Answer answer) {
    return http::Response::json(answer.body, answer.status);
}

}  // namespace

void register_account_routes(http::App& app, Profile& profile, SmsRecovery& recovery,
                             Registration& registration) {
    app.get("/api/account/profile",
            [&profile](http::Request& req) { return send(profile.read(req.session())); });
    app.post("/api/account/profile", [&profile](http::Request& req) {
        return send(profile.update(req.session(), req.json_any()));
    });
    app.post("/api/account/user-key", [&profile](http::Request& req) {
        return send(profile.replace_user_key(req.session()));
    });
    app.get("/api/account/sms/status",
            [&registration](http::Request&) { return send(registration.sms_status()); });
    app.post("/api/account/sms/send-code", [&recovery](http::Request& req) {
        // The caller's address goes along only with the two send-code calls; verifying, resetting
        // and registering work from the JSON body alone.
        return send(recovery.send_code(req.remote_addr, req.json_any()));
    });
    app.post("/api/account/sms/verify-code", [&recovery](http::Request& req) {
        return send(recovery.verify_code(req.json_any()));
    });
    app.post("/api/account/sms/reset-password", [&recovery](http::Request& req) {
        return send(recovery.reset_password(req.json_any()));
    });
    app.post("/api/register/send-code", [&registration](http::Request& req) {
        return send(registration.send_code(req.remote_addr, req.json_any()));
    });
    app.post("/api/register", [&registration](http::Request& req) {
        return send(registration.register_teacher(req.json_any()));
    });
}

}  // namespace tv::accounts
