#pragma once
// Percent-decoding and query strings.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tv::http {

// Decodes %XX sequences (a malformed one stays as it is). plus_as_space for query/form text.
std::string percent_decode(std::string_view s, bool plus_as_space = false);
// Encodes everything but unreserved characters (RFC 3986) as %XX.
std::string percent_encode(std::string_view s);

using Params = std::vector<std::pair<std::string, std::string>>;
// "a=1&b=2&a=3" -> pairs in order; '+' is a space; keys without '=' get "".
Params parse_query(std::string_view qs);

}  // namespace tv::http
