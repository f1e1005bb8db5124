#pragma once
// /api/teacher/private-students and its batch, batch-delete and reset-password routes.
#include "classes/private_students_api.hpp"
#include "http/app.hpp"

namespace tv::classes {

void register_private_student_routes(http::App& app, PrivateStudentsApi& api);

}  // namespace tv::classes
