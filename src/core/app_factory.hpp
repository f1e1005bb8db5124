#pragma once
// Assembles the one web application with every subsystem's routes.
#include <memory>
#include <string>

#include "core/services.hpp"
#include "http/app.hpp"

namespace tv::core {

// SECRET_KEY, or 32 random bytes when it is unset or empty (all sessions end on restart).
std::string session_secret_from_env();

std::unique_ptr<http::App> build_app(Services& services, const std::string& secret);

}  // namespace tv::core
