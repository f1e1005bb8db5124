#pragma once
// /api/assignments: a teacher's assignments, and the files attached to them.
#include "common/paths.hpp"
#include "data_manager/teacher_data_cache.hpp"
#include "http/app.hpp"

namespace tv::data_platform {

void register_assignment_routes(http::App& app, const Paths& paths,
                                data::TeacherDataCache& teachers);

}  // namespace tv::data_platform
