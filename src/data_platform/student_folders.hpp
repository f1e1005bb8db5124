#pragma once
// What a logged-in private student may browse: the first-level folders their teacher opened
// to students, and the content of one of them or of a folder below it. The content never
// reaches beyond the opened folder, whatever the path says.
#include <optional>
#include <string>

#include "common/json.hpp"
#include "common/paths.hpp"
#include "data_manager/task_meta.hpp"
#include "data_platform/submission_store.hpp"

namespace tv::data_platform {

class StudentFolders {
  public:
    StudentFolders(Paths paths, const data::TaskMetaStore& meta);

    // student: the session's `current_student` (null when nobody logged in as a student).
    Reply accessible_folders(const Json& student) const;
    Reply folder_content(const Json& student, const std::optional<std::string>& path) const;

  private:
    Paths paths_;
    const data::TaskMetaStore& meta_;
};

}  // namespace tv::data_platform
