/*
 * Refuses over-long text fields before a store route handles the request. The hook from
 * install_field_caps lets GET, HEAD, other routes and requests without a parsed body through, and
 * hands the rest to oversized_field. That applies one cap table to the body's own fields first and
 * then to each batch row, stopping at the first refusal, whose text becomes the 400 answer.
 */
#include "accounts/field_caps.hpp"

#include "common/text.hpp"

namespace tv::accounts {
namespace {

struct Cap {
    std::string_view key;
    std::string_view label;
    std::size_t max;  // code points
};

constexpr Cap kCaps[] = {
    {"name", "姓名", 50},
    {"id", "学号", 50},
    {"studentId", "学号", 50},
    {"class", "班级", 50},
    {"className", "班级", 50},
    {"headTeacher", "班主任", 50},
    {"subject", "学科", 50},
    {"phone", "手机号", 20},
    {"organization", "单位", 100},
    {"email", "邮箱", 254},
    {"password", "密码", 128},
    {"newPassword", "密码", 128},
    {"new_password", "密码", 128},
    {"old_password", "密码", 128},
    {"confirm_password", "密码", 128},
};

// Fields are tried in the order of kCaps, not of the record, so with name and phone both too long
// the answer speaks of the name. Anything but an object passes.
std::optional<std::string> object_refusal(const Json& record) {
    if (!record.is_object()) return std::nullopt;
    for (const Cap& cap : kCaps) {
        const auto it = record.find(cap.key);
        if (it == record.end()) continue;
        // A number is measured by its JSON text, so 12345 counts as 5. Booleans, null, arrays and
        // objects count as 0 and pass.
        const std::size_t length = it->is_string() ? text::length(it->get_ref<const std::string&>())
                                                   : (it->is_number() ? it->dump().size() : 0);
        if (length > cap.max)
            return std::string(cap.label) + "过长（最多" + std::to_string(cap.max) + "个字符）";
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> oversized_field(const Json& body) {
    if (auto refused = object_refusal(body)) return refused;
    if (!body.is_object()) return std::nullopt;
    for (const char* batch : {"students", "teachers"}) {
        const auto it = body.find(batch);
        if (it == body.end() || !it->is_array()) continue;
        for (const Json& row : *it)
            if (auto refused = object_refusal(row)) return refused;
    }
    return std::nullopt;
}

// Matches by prefix, so "/api/students" also covers longer paths such as "/api/students/import".
bool is_store_route(std::string_view path) {
    for (std::string_view prefix :
         {"/api/teacher/private-students", "/api/students", "/api/classes", "/api/admin/teachers",
          "/api/account/", "/api/register", "/api/login/", "/api/student/password"})
        if (text::starts_with(path, prefix)) return true;
    return false;
}

void install_field_caps(http::App& app) {
    app.before_request([](http::Request& req) -> std::optional<http::Response> {
        if (req.method == "GET" || req.method == "HEAD" || !is_store_route(req.path))
            return std::nullopt;
        const Json* body = req.json_any();
        if (!body) return std::nullopt;
        if (auto refused = oversized_field(*body)) return http::Response::error(400, *refused);
        return std::nullopt;
    });
}

}  // namespace tv::accounts
