/*
 * Tells a logged-in teacher the upload limit in bytes.
 */
#include "core/upload_limit_route.hpp"

#include "data_manager/login_state.hpp"

namespace tv::core {

void register_upload_limit_route(http::App& app, const std::atomic<std::uint64_t>& max_bytes) {
    // Captured by reference: the atomic must outlive the route, and each answer loads its current
    // value.
    app.get("/api/upload-limit", [&max_bytes](http::Request& req) {
        if (!data::get_current_teacher(&req.session())) return http::Response::error(401, "未登录");
        return http::Response::json({{"success", true}, {"max_upload_bytes", max_bytes.load()}});
    });
}

}  // namespace tv::core
