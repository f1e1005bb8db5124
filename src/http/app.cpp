/*
 * Takes a matched request through session cookie, hooks, the built-in OPTIONS, 404 and 405 answers
 * and the route's handler, then completes the response. handle runs dispatch and then finish, each
 * in its own try block, so a standard exception in either becomes a 500. placement is a separate
 * question, answered from the route's options and the body size: on which kind of thread the
 * request should run.
 */
#include "http/app.hpp"

#include <exception>

#include "common/fs.hpp"
#include "common/json.hpp"
#include "common/json_limits.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "http/error_page.hpp"
#include "http/file_response.hpp"

namespace tv::http {

bool is_api_path(std::string_view path) {
    // The slash is part of the prefix so that a path such as "/apidocs" does not count as an API
    // path.
    return path == "/api" || path.starts_with("/api/");
}

std::string loggable_path(std::string_view path) {
    // The segment after /api/data/ is a teacher's user key: whoever reads the log must not
    // be able to fetch that teacher's answers with it.
    constexpr std::string_view kKeyed = "/api/data/";
    if (!path.starts_with(kKeyed)) return std::string(path);
    const auto end = path.find('/', kKeyed.size());
    return std::string(kKeyed) + "***" +
           std::string(end == std::string_view::npos ? "" : path.substr(end));
}

App::App(std::string_view secret) : codec_(secret) {}

void App::route(std::vector<std::string> methods, std::string pattern, Handler handler,
                RouteOptions options) {
    router_.add(std::move(methods), std::move(pattern), std::move(handler), options);
}

App::Placement App::placement(const RouteMatch& m, std::size_t body_bytes) {
    if (!m.route) return Placement::worker;
    const RouteOptions& o = m.route->options;
    // long_call wins over inline_io. A body of exactly inline_io_max_body bytes still runs on the
    // I/O thread; one byte more sends it to a worker.
    if (o.long_call) return Placement::long_call;
    if (o.inline_io && body_bytes <= o.inline_io_max_body) return Placement::io_thread;
    return Placement::worker;
}

namespace {

std::string join(const std::vector<std::string>& v, std::string_view sep) {
    std::string out;
    for (const auto& s : v) {
        if (!out.empty()) out += sep;
        out += s;
    }
    return out;
}

Response not_found(const Request& req) {
    if (is_api_path(req.path)) return Response::error(404, "接口不存在");
    return Response::text("404 Not Found", "text/plain; charset=utf-8", 404);
}

// A JSON body nested past the limit; forms are parsed field by field and checked where a
// field is read as JSON.
bool body_nested_too_deep(const Request& req) {
    if (req.body.empty()) return false;
    const std::string ct = req.content_type();
    if (multipart_boundary(ct)) return false;
    // Parameters after ";" are cut off before comparing. Any other content type is checked, so
    // JSON sent under a wrong or missing type does not slip past the limit.
    if (text::iequals_ascii(text::trim(std::string_view(ct).substr(0, ct.find(';'))),
                            "application/x-www-form-urlencoded"))
        return false;
    return json::nested_deeper_than(req.body);
}

}  // namespace

Response App::dispatch(Request& req, RouteMatch& match) const {
    // Opening the cookie costs a decryption and a parse: not for routes that never look.
    if (!match.route || match.route->options.session) {
        if (auto cookie = req.cookie(kSessionCookie)) {
            // A cookie that cannot be opened is ignored, and the request goes on without a loaded
            // session.
            if (auto s = codec_.open(*cookie)) req.session().load(std::move(*s));
        }
    }
    if (match.route) req.params = std::move(match.params);
    // Hooks see every request, also those that end in 404 or 405.
    for (const auto& hook : hooks_) {
        // The first hook that returns a response ends the dispatch: later hooks and the handler do
        // not run, but finish still does.
        if (auto early = hook(req)) return std::move(*early);
    }
    // Handled before the missing-route check, which would otherwise answer 405. An API path gets a
    // 200 with the default methods even when no route matches it; other unknown paths get the 404.
    if (req.method == "OPTIONS") {
        if (!match.path_matched && !is_api_path(req.path)) return not_found(req);
        std::vector<std::string> allowed = match.allowed;
        if (allowed.empty()) allowed = {"GET", "POST", "PUT", "DELETE"};
        allowed.push_back("OPTIONS");
        Response r;
        r.status = 200;
        r.headers.set("Allow", join(allowed, ", "));
        if (is_api_path(req.path)) {
            r.headers.set("Access-Control-Allow-Methods", join(allowed, ", "));
            if (auto h = req.headers.get("Access-Control-Request-Headers"))
                r.headers.set("Access-Control-Allow-Headers", std::string(*h));
            r.headers.set("Access-Control-Max-Age", "600");
        }
        return r;
    }
    if (!match.route) {
        if (match.path_matched) {
            Response r = is_api_path(req.path) ? Response::error(405, "请求方法不允许")
                                               : Response::text("405 Method Not Allowed",
                                                                "text/plain; charset=utf-8", 405);
            r.headers.set("Allow", join(match.allowed, ", "));
            return r;
        }
        return not_found(req);
    }
    if (body_nested_too_deep(req)) return Response::error(400, std::string(json::kTooDeepMessage));
    return match.route->handler(req);
}

void App::finish(const Request& req, Response& resp) const {
    // The order matters: the steps that can change the body come first, and the HEAD step at the
    // end measures what they left.
    if (resp.file) prepare_file_response(req, resp);
    use_html_error_page(req, resp);
    if (is_api_path(req.path)) resp.headers.set("Access-Control-Allow-Origin", "*");
    if (req.session().modified()) {
        std::string attrs = "; Path=/; HttpOnly; SameSite=Lax";
        if (req.secure) attrs += "; Secure";
        // An emptied session sends an already expired cookie so that the browser drops it.
        // Otherwise the whole session data is sealed into the cookie; an unmodified session sends
        // none.
        if (req.session().data().empty())
            resp.headers.add("Set-Cookie",
                             std::string(kSessionCookie) +
                                 "=; Expires=Thu, 01 Jan 1970 00:00:00 GMT; Max-Age=0" + attrs);
        else
            resp.headers.add("Set-Cookie", std::string(kSessionCookie) + "=" +
                                               codec_.seal(req.session().data()) + attrs);
        resp.headers.add("Vary", "Cookie");
    }
    if (req.method == "HEAD") {
        // The size is recorded before the body is dropped, so a HEAD answer can still state the
        // length a GET would have.
        resp.head_length = resp.body_size();
        resp.body.clear();
        resp.shared_body.reset();
        resp.file.reset();
    }
}

Response App::handle(Request& req) const {
    return handle(req, router_.match(req.method, req.path));
}

// Takes the match by value because dispatch moves the path parameters out of it.
Response App::handle(Request& req, RouteMatch match) const {
    Response resp;
    try {
        resp = dispatch(req, match);
    } catch (const std::exception& e) {
        log::line("❌ 请求处理异常 " + req.method + " " + loggable_path(req.path) + ": " + e.what());
        resp = Response::error(500, "服务器错误: " + fs::public_reason(e));
    } catch (...) {
        log::line("❌ 请求处理异常 " + req.method + " " + loggable_path(req.path) + ": 未知错误");
        resp = Response::error(500, "服务器错误: 未知错误");
    }
    try {
        finish(req, resp);
    } catch (const std::exception& e) {
        log::line("❌ 请求处理异常 " + req.method + " " + loggable_path(req.path) + ": " + e.what());
        // This replacement does not pass through finish again, whereas a 500 from the first block
        // does.
        resp = Response::error(500, "服务器错误: " + fs::public_reason(e));
    }
    return resp;
}

}  // namespace tv::http
