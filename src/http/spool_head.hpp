#pragma once
// The header block a spooled request is handed on with: its body is in a spool file, so
// the server library sees the same request line and headers with an empty body and the
// token that names the file.
#include <string>
#include <string_view>

namespace tv::http {

// head is the raw request line and header lines up to and including the blank line.
// Drops every token header a client sent and, when drop_length, Content-Length and
// Transfer-Encoding; then appends extra (whole lines) and the blank line.
std::string rewrite_head(std::string_view head, bool drop_length, std::string_view extra = {});

// The block for a spooled request: no body of its own, the token in its header.
std::string spooled_head(std::string_view head, std::string_view token);

}  // namespace tv::http
