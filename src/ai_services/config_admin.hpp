#pragma once
// What the configuration endpoints show and accept: administrators see the whole record
// with every key masked, others only the image model list; an update replaces whole
// sections, and a masked key posted back means "keep the stored key".
#include <string>

#include "ai_services/ai_config.hpp"
#include "common/json.hpp"

namespace tv::ai_services {

// The `config` object of GET /api/ai/config.
Json config_view(const Json& record, bool is_admin);

struct ConfigUpdate {
    int status = 200;
    std::string message;
};

// Applies a POST /api/ai/config body (already known to come from an administrator).
// A section that moves to another `base_url` while its key is posted masked is refused (400)
// and nothing is stored: a stored key never goes to a new host unless it is typed again.
ConfigUpdate update_ai_config(AiConfigStore& store, const Json* body);

}  // namespace tv::ai_services
