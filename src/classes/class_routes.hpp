#pragma once
// /api/classes and /api/students.
#include "classes/class_api.hpp"
#include "http/app.hpp"

namespace tv::classes {

void register_class_routes(http::App& app, ClassApi& api);

}  // namespace tv::classes
