#pragma once
// Refusals that a person meets in the browser's address bar (a missing page, a refused
// file) are answered with a small Chinese page instead of JSON or English text; callers
// of the API, and scripts that ask for JSON, keep the JSON bodies unchanged.
#include <string_view>

#include "http/request.hpp"
#include "http/response.hpp"

namespace tv::http {

// True when the Accept header ranks text/html above JSON (a browser navigating), false for
// "*/*", "application/json" and an absent header.
bool prefers_html(std::string_view accept);

// Replaces the body of an error answer (status >= 400, no file) with the HTML page when the
// request is a browser's page request outside /api; leaves every other answer alone.
void use_html_error_page(const Request& req, Response& resp);

}  // namespace tv::http
