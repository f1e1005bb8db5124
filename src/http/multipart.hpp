#pragma once
// multipart/form-data parsing over a body that the caller keeps alive: file contents are
// views into it, so a large upload is held in memory once.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tv::http {

struct FormField {
    std::string name;
    std::string value;
};

struct FilePart {
    std::string field;         // the form field name
    std::string filename;      // as sent by the client ("" kept: an empty file input)
    std::string content_type;  // "" when the part has none
    std::string_view data;     // view into the request body
};

struct MultipartResult {
    bool ok = false;
    std::vector<FormField> fields;
    std::vector<FilePart> files;
};

// The boundary parameter of a multipart Content-Type, or nullopt.
std::optional<std::string> multipart_boundary(std::string_view content_type);
// Parses body; ok is false when the body is not well-formed (e.g. cut off).
MultipartResult parse_multipart(std::string_view body, std::string_view boundary);

// Parameter of a header value such as `form-data; name="a"; filename="b"` (quoted or token,
// RFC 5987 `name*=UTF-8''...` preferred when present).
std::optional<std::string> header_param(std::string_view header_value, std::string_view name);

}  // namespace tv::http
