#pragma once
// The school's classes and their students, kept in the account store's `classes` and
// `students` arrays. Every change is one load-change-save step of the account store.
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "data_manager/accounts.hpp"
#include "data_manager/result.hpp"

namespace tv::data {

// Largest list one batch add accepts: every entry may carry a password to hash.
inline constexpr std::size_t kMaxStudentBatch = 1000;

inline constexpr std::string_view kTemplateClassName = "高中班级";

struct DeletedStudents {
    Outcome outcome;
    std::vector<std::string> ids;  // one per removed record, in store order
};

class ClassStore {
  public:
    explicit ClassStore(AccountStore& accounts) : accounts_(accounts) {}

    Result<Json> get_all_students();
    Result<Json> get_students_by_ids(const std::vector<std::string>& ids);
    Result<Json> get_students_by_class(std::string_view class_name);
    Result<Json> get_students_by_teacher(std::string_view username);
    Outcome add_student(Json student);
    Outcome update_student(std::string_view id, Json student);
    Outcome delete_student(std::string_view id);
    // Adds the entries whose id is new and replaces the records of the others whole.
    Outcome batch_update_students(const Json& students);
    DeletedStudents batch_delete_students(const std::vector<std::string>& ids);

    Result<Json> get_all_classes();
    // Copies with `headTeacher` "未设置" when absent and `subjectTeachers` always an array.
    Result<Json> get_all_classes_with_details();
    Result<Json> get_classes_for_teacher(std::string_view username);
    Outcome add_class(Json klass);
    Outcome update_class(std::string_view name, Json klass);
    Outcome delete_class(std::string_view name);
    Outcome import_class_template(std::string_view username, std::string_view template_name);

  private:
    // Fills in name, class and password (hashed) of a student object; `hash` is the stored
    // form of its password.
    void fill_student_defaults(Json& student, const std::string& id, std::string hash) const;
    // Translates the given teachers into display names, noting the user name of each one
    // that names an account. `teachers` is the store's teacher array.
    static void name_teachers(Json& klass, const Json& teachers, bool head_given);
    Result<Json> section(const char* key);

    AccountStore& accounts_;
};

}  // namespace tv::data
