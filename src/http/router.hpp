#pragma once
// Routing by method and path. Patterns: "/api/x", "/files/<name>" (one segment),
// "/data/teacher_<name>" (a fixed prefix and a variable in one segment) and
// "/我的课件/<path:rest>" (the rest of the path). Compared segment by segment from the left,
// fixed segments win over prefixed variables, those over variables, and variables over
// rest-of-path, so a catch-all route loses to every other route.
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "http/request.hpp"
#include "http/response.hpp"

namespace tv::http {

using Handler = std::function<Response(Request&)>;

struct RouteOptions {
    // The handler waits on an outside service for long: it runs on the separate
    // long-call pool so it never takes a worker that serves the class.
    bool long_call = false;
    // The handler only serves files (a lookup and an fstat, no waiting on others): it runs
    // on the I/O thread itself, which saves the hand-over to a worker.
    bool inline_io = false;
    // An inline route's request whose body is larger than this (an upload to write out) runs
    // on a worker instead, so one large body never holds up the I/O thread's connections.
    std::size_t inline_io_max_body = static_cast<std::size_t>(-1);
    // The handler never looks at the session: the session cookie is not opened for it, and
    // the request passes the hooks as one without a session.
    bool session = true;
};

struct Route {
    std::vector<std::string> methods;
    std::string pattern;
    Handler handler;
    RouteOptions options;

    enum class Kind { Literal, PrefixVar, Var, Rest };  // most specific first
    struct Segment {
        Kind kind;
        std::string text;    // literal text or variable name
        std::string prefix;  // PrefixVar: the fixed text before the variable
    };
    std::vector<Segment> segments;
    bool allows(std::string_view method) const;
};

struct RouteMatch {
    const Route* route = nullptr;  // best route that allows the method
    std::map<std::string, std::string> params;
    bool path_matched = false;         // some route matched the path
    std::vector<std::string> allowed;  // methods of the routes that matched the path
};

class Router {
  public:
    void add(std::vector<std::string> methods, std::string pattern, Handler handler,
             RouteOptions options = {});
    RouteMatch match(std::string_view method, std::string_view path) const;

  private:
    std::vector<Route> routes_;
    // Routes by their fixed first segment, and those whose first segment is a variable:
    // a path is compared only with the routes that can match it (indexes in order).
    std::unordered_map<std::string, std::vector<std::size_t>> by_first_;
    std::vector<std::size_t> open_first_;
};

}  // namespace tv::http
