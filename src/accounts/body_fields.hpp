#pragma once
// Reading the fields of an account request's JSON body.
#include <stdexcept>
#include <string>

#include "common/json.hpp"

namespace tv::accounts {

// The body as an object; anything else is an unexpected failure of the request.
inline const Json& body_object(const Json* body) {
    if (!body || !body->is_object()) throw std::invalid_argument("请求数据必须是JSON对象");
    return *body;
}

// A field as text: absent or null is "", numbers in their JSON form; any other type is an
// unexpected failure of the request.
inline std::string field_text(const Json& body, const char* key) {
    auto it = body.find(key);
    if (it == body.end() || it->is_null()) return "";
    if (it->is_string()) return it->get<std::string>();
    if (it->is_number()) return it->dump();
    throw std::invalid_argument(std::string("字段类型错误: ") + key);
}

}  // namespace tv::accounts
