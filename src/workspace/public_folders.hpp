#pragma once
// Finding published courseware: the public folders of all teachers (for anyone), the folders
// colleagues share (for a logged-in teacher), the content of one public folder, and a
// teacher's own activities (the folders directly in their courseware folder).
#include <optional>
#include <string>

#include "common/paths.hpp"
#include "workspace/answer.hpp"
#include "workspace/courseware.hpp"

namespace tv::workspace {

class FlagIndex;

class PublicFolders {
  public:
    // index: where the folder lists come from; without one every call walks the tree.
    PublicFolders(Paths paths, FlagIndex* index = nullptr);

    // /api/public/folders?teacher=
    Answer public_folders(const std::optional<std::string>& teacher) const;
    // /api/teacher/shared-folders?teacher=: the requester's own folders never appear.
    Answer shared_folders(const Requester& who, const std::optional<std::string>& teacher) const;
    // /api/public/folder-content?path=
    Answer folder_content(const std::optional<std::string>& path) const;
    // /api/teacher/activities
    Answer activities(const Requester& who) const;

  private:
    Json find(Permission type, const std::optional<std::string>& teacher) const;

    Paths paths_;
    FlagIndex* index_;
};

}  // namespace tv::workspace
