#pragma once
// What an account rule answers: a status and the JSON body the route sends as it is.
#include <string>
#include <utility>

#include "common/json.hpp"

namespace tv::accounts {

struct Answer {
    int status = 200;
    Json body;
};

// {"success": false, "message": message}
inline Answer refusal(std::string message, int status = 200) {
    Json body = Json::object();
    body["success"] = false;
    body["message"] = std::move(message);
    return {status, std::move(body)};
}

// {"success": true, "message": message}
inline Answer done(std::string message) {
    Json body = Json::object();
    body["success"] = true;
    body["message"] = std::move(message);
    return {200, std::move(body)};
}

}  // namespace tv::accounts
