#pragma once
// Turns a file answer into its final form: 404 for a missing file, ETag and
// Last-Modified, 304 for a matching conditional request, 206/416 for byte ranges.
#include "http/request.hpp"
#include "http/response.hpp"

namespace tv::http {

void prepare_file_response(const Request& req, Response& resp);

struct ByteRange {
    std::uint64_t first;
    std::uint64_t last;  // inclusive
};
enum class RangeResult { None, Ok, Unsatisfiable };
// Parses a single "bytes=" range against a size. Several ranges or a malformed header
// give None (the whole file is sent).
RangeResult parse_range(std::string_view header, std::uint64_t size, ByteRange& out);

}  // namespace tv::http
