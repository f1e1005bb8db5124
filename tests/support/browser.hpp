#pragma once
// Calls the web application in-process the way one browser would: it keeps the session
// cookie between calls and comes from one client address.
#include <string>

#include "common/json.hpp"
#include "http/app.hpp"

namespace tv::testing {

struct Reply {
    int status = 0;
    Json json;  // null when the body is not JSON
    http::Response response;
};

class Browser {
  public:
    explicit Browser(const http::App& app, std::string address = "10.0.0.1")
        : app_(app), address_(std::move(address)) {}

    Reply get(const std::string& target) { return call("GET", target, ""); }
    Reply post_json(const std::string& target, const Json& body) {
        return call("POST", target, body.dump(), "application/json");
    }
    Reply call(const std::string& method, const std::string& target, std::string body,
               const std::string& content_type = "") {
        http::Request req = http::Request::make(method, target);
        req.body = std::move(body);
        req.remote_addr = address_;
        if (!content_type.empty()) req.headers.set("Content-Type", content_type);
        if (!cookie_.empty()) req.headers.set("Cookie", "session=" + cookie_);
        Reply reply;
        reply.response = app_.handle(req);
        reply.status = reply.response.status;
        const std::string set = reply.response.headers.get_or("Set-Cookie");
        if (!set.empty()) {
            const auto eq = set.find('=');
            const auto semi = set.find(';');
            cookie_ = set.substr(eq + 1, semi == std::string::npos ? semi : semi - eq - 1);
        }
        // A body shared with a cache reads like any other.
        if (reply.response.shared_body && reply.response.body.empty())
            reply.response.body = *reply.response.shared_body;
        if (auto parsed = json::try_parse(reply.response.body)) reply.json = std::move(*parsed);
        return reply;
    }

    const std::string& cookie() const { return cookie_; }
    void set_cookie(std::string value) { cookie_ = std::move(value); }
    void set_address(std::string address) { address_ = std::move(address); }

  private:
    const http::App& app_;
    std::string address_;
    std::string cookie_;
};

}  // namespace tv::testing
