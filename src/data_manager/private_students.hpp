#pragma once
// A teacher's private students: the JSON array in 我的课件/<teacher>/student.json. Every
// change is one load-change-save under that file's lock, written atomically, so two
// concurrent changes both survive and a reader never meets a half-written list.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "common/keyed_locks.hpp"
#include "common/paths.hpp"

namespace tv::data {

inline constexpr const char* kPrivateStudentsFile = "student.json";

// How a load-change-save ended.
enum class ListChange { saved, unchanged, save_failed, invalid_teacher };

class PrivateStudentStore {
  public:
    explicit PrivateStudentStore(Paths paths);

    // 我的课件/<teacher>/student.json (no check of the name).
    std::filesystem::path get_private_students_file(std::string_view teacher) const;

    // The list; empty for a missing file, a value that is not an array, a teacher name that
    // is not a plain folder name, and (after printing "❌ 加载私有学生失败: ...") a file that
    // cannot be read or parsed.
    Json load_private_students(std::string_view teacher) const;
    // Writes the whole array (creating the teacher's folder). False after printing
    // "❌ 保存私有学生失败: ..." on failure; the previous file then stays.
    bool save_private_students(std::string_view teacher, const Json& students);

    // Loads the list, lets `change` edit it and saves it when change returns true, all under
    // the file's lock. A file that exists but could not be read as a list is copied aside
    // before the first save replaces it.
    ListChange modify(std::string_view teacher, const std::function<bool(Json& students)>& change);

  private:
    // The list, and whether an existing file failed to read as one.
    Json load(std::string_view teacher, bool* unreadable) const;

    Paths paths_;
    KeyedLocks locks_;
};

}  // namespace tv::data
