#pragma once
// POST /api/web2local/convert without the HTTP: the checks of the request, the output
// folder's confinement, the conversion and the answer.
#include <optional>
#include <string>

#include "common/json.hpp"
#include "web2local/web2local_service.hpp"

namespace tv::web2local {

struct ConvertReply {
    int status = 200;
    Json body;
};

// teacher: the session's teacher (nullopt when nobody is logged in). body: the request's
// JSON (null when it did not parse; it then counts as an empty object).
ConvertReply api_web2local_convert(Web2LocalService& service,
                                   const std::optional<std::string>& teacher, bool is_admin,
                                   const Json* body);

}  // namespace tv::web2local
