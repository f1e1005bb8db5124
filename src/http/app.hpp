#pragma once
// The one web application: routes, the before-request hook, CORS for /api/*, the session
// cookie, file answers and the error funnel. Both listeners call handle().
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "http/request.hpp"
#include "http/response.hpp"
#include "http/router.hpp"
#include "http/session.hpp"

namespace tv::http {

// A hook may answer the request itself by returning a response.
using BeforeHook = std::function<std::optional<Response>(Request&)>;

class App {
  public:
    // secret: the session key material (SECRET_KEY, or random bytes per start).
    explicit App(std::string_view secret);

    void route(std::vector<std::string> methods, std::string pattern, Handler handler,
               RouteOptions options = {});
    void get(std::string pattern, Handler h, RouteOptions o = {}) {
        route({"GET"}, std::move(pattern), std::move(h), o);
    }
    void post(std::string pattern, Handler h, RouteOptions o = {}) {
        route({"POST"}, std::move(pattern), std::move(h), o);
    }
    void before_request(BeforeHook hook) { hooks_.push_back(std::move(hook)); }

    // Runs the whole pipeline; never throws.
    Response handle(Request& req) const;
    // The same with the route already looked up by match(), which the server does once to
    // learn where the request runs.
    Response handle(Request& req, RouteMatch match) const;
    RouteMatch match(std::string_view method, std::string_view path) const {
        return router_.match(method, path);
    }
    // Where the route for this request asked to run.
    enum class Placement { worker, long_call, io_thread };
    static Placement placement(const RouteMatch& match, std::size_t body_bytes = 0);
    Placement placement(std::string_view method, std::string_view path) const {
        return placement(match(method, path));
    }
    bool is_long_call(std::string_view method, std::string_view path) const {
        return placement(method, path) == Placement::long_call;
    }

    const SessionCodec& sessions() const { return codec_; }

  private:
    Response dispatch(Request& req, RouteMatch& match) const;
    void finish(const Request& req, Response& resp) const;

    Router router_;
    std::vector<BeforeHook> hooks_;
    SessionCodec codec_;
};

bool is_api_path(std::string_view path);
// The path as the log may show it: a user key in /api/data/<key>/... becomes "***".
std::string loggable_path(std::string_view path);

}  // namespace tv::http
