#pragma once
// The files that belong to assignments, below web/data/teacher_<teacher>/assignments/<id>/:
// teacher attachments and question files by kind (with a level per question), and students'
// answer files. Only documents, pictures, audio and video are stored, so nothing uploaded
// can run as a page or script of this server's own origin.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "common/paths.hpp"
#include "data_manager/result.hpp"

namespace tv::data_platform {

// Extensions (lower case, without the dot) that assignment files may have.
bool allowed_assignment_extension(std::string_view ext);

// A client's file name made safe: every character that is not a letter, digit or "_" of
// any script, nor "." or "-", becomes "_"; the name is cut to 100 characters; the
// extension is kept as it was.
std::string clean_assignment_file_name(std::string_view client_name);

inline constexpr std::string_view kStudentAttachments = "student_attachments";

class AssignmentFiles {
  public:
    explicit AssignmentFiles(const Paths& paths) : paths_(paths) {}

    // The folder of the layout, created with its parents when missing; nullopt when a level
    // is not a plain name or the folder cannot be made. Student folders when file_type is
    // "student_attachments" with a student id (and question_<index> below it when the index
    // is not "0"); otherwise the file-type folder without a question level.
    std::optional<std::filesystem::path> get_assignment_file_dir(
        const std::string& teacher, const std::string& assignment_id, const std::string& file_type,
        const std::string& student_id = "", const std::string& question_index = "0",
        std::string* error = nullptr) const;

    // Stores one uploaded file under a free name; its URL path, or the error text
    // ("没有选择文件", "文件保存失败: ...").
    data::Result<std::string> save_assignment_file(
        const std::string& teacher, const std::string& assignment_id, std::string_view client_name,
        std::string_view data, const std::string& file_type = "attachments",
        const std::string& student_id = "", const std::string& question_index = "0") const;

    // Removes the assignment's whole file folder; true when it is gone afterwards.
    bool cleanup_assignment_files(const std::string& teacher,
                                  const std::string& assignment_id) const;

    // The files of one kind (not a student's): [{name, url, size, fileType, questionIndex}],
    // the files of the kind's own folder (question "0") first, then each question folder.
    Json list_files(const std::string& teacher, const std::string& assignment_id,
                    const std::string& file_type) const;
    // Removes one file of a kind; false when there is no such file.
    data::Status remove_file(const std::string& teacher, const std::string& assignment_id,
                             const std::string& file_type, const std::string& question_index,
                             const std::string& name) const;

  private:
    std::filesystem::path assignment_dir(const std::string& teacher,
                                         const std::string& assignment_id) const;

    Paths paths_;
};

}  // namespace tv::data_platform
