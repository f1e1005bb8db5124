#pragma once
// /api/student/accessible-folders and /api/student/folder-content for the session's private
// student.
#include "data_platform/student_folders.hpp"
#include "http/app.hpp"

namespace tv::data_platform {

void register_student_folder_routes(http::App& app, const StudentFolders& folders);

}  // namespace tv::data_platform
