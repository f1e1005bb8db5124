/*
 * Wraps workspace operations into HTTP handlers. A request passes the login check, then the
 * operation, and its Answer becomes a response; with_body adds a BodyReader on top of guarded, and
 * invalidating goes around the finished handler. Handlers made by guarded keep a reference to the
 * store, which must outlive them.
 */
#include "workspace/route_helpers.hpp"

#include <exception>
#include <string>

#include "common/fs.hpp"
#include "common/log.hpp"
#include "workspace/flag_index.hpp"

namespace tv::workspace {

http::Response to_response(Answer answer) {
    if (!answer.file) return http::Response::json(answer.body, answer.status);
    http::FileOptions options;
    options.as_attachment = true;
    options.download_name = std::move(answer.file->download_name);
    options.content_type = std::move(answer.file->content_type);
    http::Response r = http::Response::send_file(std::move(answer.file->path), std::move(options));
    // The owner moves into the response, so what it holds stays alive at least until the file has
    // been sent with it.
    r.keep_alive = std::move(answer.file->owner);
    return r;
}

http::Handler guarded(data::DataStore& store, Operation op) {
    return [&store, op = std::move(op)](http::Request& req) {
        try {
            // Looked up inside the try, so a failure while reading the account is answered 500
            // too.
            const auto who = requester_of(req, store.accounts);
            if (!who) return http::Response::error(401, "未登录");
            return to_response(op(*who, req));
        } catch (const std::exception& e) {
            log::line("❌ 请求处理异常 " + req.method + " " + req.path + ": " + e.what());
            return http::Response::error(500, "服务器错误: " + fs::public_reason(e));
        }
    };
}

http::Handler invalidating(FlagIndex* index, http::Handler handler) {
    // Without an index there is nothing to tell, and the handler is returned unwrapped.
    if (!index) return handler;
    return [index, handler = std::move(handler)](http::Request& req) {
        // An exception leaving the handler would skip the invalidation; guarded handlers have
        // already turned a std::exception into a 500 answer by then.
        http::Response response = handler(req);
        // Also after a refusal: a batch may have changed part of the tree before failing.
        index->invalidate();
        return response;
    };
}

http::Handler unguarded(std::function<Answer(http::Request&)> op) {
    return [op = std::move(op)](http::Request& req) {
        try {
            return to_response(op(req));
        } catch (const std::exception& e) {
            log::line("❌ 请求处理异常 " + req.method + " " + req.path + ": " + e.what());
            return http::Response::error(500, "服务器错误: " + fs::public_reason(e));
        }
    };
}

http::Handler with_body(data::DataStore& store, BodyOperation op) {
    return guarded(store, [op = std::move(op)](const Requester& who, http::Request& req) {
        BodyReader body(req.json_any());
        auto answer = op(who, body);
        // This test runs after the operation and cannot undo its work, so an operation that
        // changes something must test ok() itself and return nullopt first.
        if (!answer || !body.ok()) return Answer::refuse(400, kMalformedRequest);
        return std::move(*answer);
    });
}

}  // namespace tv::workspace
