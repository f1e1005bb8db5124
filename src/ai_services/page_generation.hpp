#pragma once
// Page generation: a teacher's request, wrapped in the page prompt with the chosen reference
// files, goes to the text model; the page cut out of its answer is saved in the teacher's
// courseware folder, where students can open it at once. Two ways in: a named file with
// references listed one by one, or references taken from a folder (or a selection) with a
// name made from the request and the time.
#include <optional>
#include <string>

#include "ai_services/ai_service.hpp"
#include "common/json.hpp"

namespace tv::ai_services {

// Who asks: the session's teacher (if any) and whether that account is an administrator.
struct Caller {
    std::optional<std::string> teacher;
    bool is_admin = false;
};

struct Reply {
    int status = 200;
    Json body;
};

// An answer holding `success` and `message`.
Reply message_reply(int status, bool success, std::string message);
// Why a body could not be read: not an object at all, or a field of the wrong type.
std::string malformed_body_text(const Json* body);

// body: the parsed request body, or null when it was not JSON. Never throws.
Reply ai_generate_page(AiService& ai, const Caller& caller, const Json* body);
Reply generate_page_from_folder(AiService& ai, const Caller& caller, const Json* body);

}  // namespace tv::ai_services
