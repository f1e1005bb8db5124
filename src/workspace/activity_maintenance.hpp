#pragma once
// Keeping pages tied to their activity when its folder is renamed or a page is copied into
// another activity: the pages' texts are rewritten (activity_rewrite.hpp) and, on request,
// the answers collected so far move along with the activity.
#include <string>

#include "common/paths.hpp"
#include "workspace/answer.hpp"
#include "workspace/courseware.hpp"

namespace tv::workspace {

struct RenamedActivity {
    std::string old_path;  // the folder's path under its old name
    std::string new_name;
    bool move_answers = false;  // also move data/<old> and uploads/<old> to the new name
};

class ActivityMaintenance {
  public:
    explicit ActivityMaintenance(const Paths& paths) : paths_(paths) {}

    // Rewrites every .html file below the renamed folder from the old activity name to the
    // new one.
    Answer update_activity_id(const Requester& who, const RenamedActivity& request,
                              const TargetTeacher& teacher) const;
    // Copies a page into the target activity folder under a free name, pointed at that
    // activity and its teacher.
    Answer copy_page_adapt(const Requester& who, const std::string& source_path,
                           const std::string& target_folder, const TargetTeacher& teacher) const;

  private:
    Paths paths_;
};

}  // namespace tv::workspace
