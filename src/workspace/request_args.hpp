#pragma once
// Reading the arguments of workspace requests: the requester from the session, the target
// teacher and the typed fields of JSON bodies. A field of the wrong type makes the request
// malformed (answered 400), never a crash.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "data_manager/accounts.hpp"
#include "http/request.hpp"
#include "workspace/courseware.hpp"

namespace tv::workspace {

inline constexpr const char* kMalformedRequest = "无效的请求数据";

// The logged-in teacher, with the administrator flag read from the account file; nullopt
// when nobody is logged in.
std::optional<Requester> requester_of(const http::Request& req, data::AccountStore& accounts);

// `teacher` of a query string: absent -> nullopt, present (even empty) -> its text.
TargetTeacher query_teacher(const http::Request& req);

// Reads fields of a JSON object body; once a field has the wrong type, ok() turns false.
class BodyReader {
  public:
    // body: the parsed body or null; anything but an object is malformed.
    explicit BodyReader(const Json* body);
    bool ok() const { return ok_; }

    // Text field: absent or null -> fallback; not text -> malformed.
    std::string text(std::string_view key, std::string_view fallback = "");
    // Text field that may be absent: absent or null -> nullopt.
    std::optional<std::string> optional_text(std::string_view key);
    // `teacher`: absent -> nullopt; null or "" -> root mode ("").
    TargetTeacher teacher();
    // Array of texts: absent or null -> empty.
    std::vector<std::string> text_list(std::string_view key);
    bool truthy(std::string_view key) const;
    // The value as sent, nullopt when absent.
    std::optional<Json> raw(std::string_view key) const;

  private:
    const Json* find(std::string_view key) const;

    const Json* body_;
    bool ok_;
};

}  // namespace tv::workspace
