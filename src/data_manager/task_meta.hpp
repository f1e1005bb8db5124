#pragma once
// Task metadata (the `.task.json` of a folder directly below a teacher's courseware folder)
// and the discovery built on it: public tasks for guests, the folders a teacher's students
// may open, and the access check. Every call reads the disk afresh.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "common/keyed_locks.hpp"
#include "common/paths.hpp"

namespace tv::data {

inline constexpr const char* kTaskMetaFile = ".task.json";

// The meta object of a folder; {} when the file is missing, unreadable or not an object.
Json read_meta_file(const std::filesystem::path& folder);

class TaskMetaStore {
  public:
    explicit TaskMetaStore(Paths paths);

    // 我的课件/<teacher>/<task>/.task.json (no check of the names).
    std::filesystem::path get_task_meta_path(std::string_view teacher, std::string_view task) const;

    // {} when either name is not a plain folder name or there is no readable object.
    Json load_task_meta(std::string_view teacher, std::string_view task) const;
    // False (with the printed line) when a name is not plain, the task folder does not exist
    // or the write fails. Never creates the folder.
    bool save_task_meta(std::string_view teacher, std::string_view task, const Json& meta);

    // Reads a folder's meta, lets `change` edit it and writes it back, under the file's lock
    // so two concurrent updates both survive. False when the folder does not exist or the
    // write fails (printed); the previous file then stays.
    bool update_folder_meta(const std::filesystem::path& folder,
                            const std::function<void(Json& meta)>& change);
    // The same lock, for another writer of a folder's meta file (the workspace's own).
    std::unique_lock<std::mutex> lock_folder(const std::filesystem::path& folder);

    // {teacher, taskName, url} for every first-level task folder whose `public` is set.
    Json get_public_tasks() const;
    // {teacher, folderName, path, meta} for the same folders.
    Json get_all_public_folders() const;
    // {teacher, folderName, path, meta} for the teacher's first-level folders that allow
    // private or class students. The student id does not change the result.
    Json get_student_accessible_folders(std::string_view teacher,
                                        const std::optional<std::string>& student_id = {}) const;
    bool check_student_folder_access(std::string_view teacher, std::string_view folder,
                                     const std::optional<std::string>& student_id = {}) const;

  private:
    bool write_meta(const std::filesystem::path& folder, const Json& meta);

    Paths paths_;
    KeyedLocks locks_;
};

}  // namespace tv::data
