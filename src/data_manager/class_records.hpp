#pragma once
// Reading class and student records as stored: the lenient forms older files hold, the
// names that may key a record, and which teachers a class names.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"

namespace tv::data {

// Stored beside the display names when a teacher was picked by user name: a display name is
// free text any teacher can change, a user name is not.
inline constexpr const char* kHeadTeacherUsername = "headTeacherUsername";
inline constexpr const char* kSubjectTeacherUsernames = "subjectTeacherUsernames";

// `subjectTeachers` as a list: an array as it is (texts only), a comma-separated text split
// into its trimmed non-empty parts, anything else empty.
std::vector<std::string> subject_teacher_list(const Json& klass);
Json subject_teachers_array(const Json& klass);

// A class name or student number keys a record and appears in addresses: it must be
// non-empty, and hold no "/", "\", ".." or control characters.
bool usable_record_name(std::string_view name);

// A student number as text: a text as it is, a whole number in decimal; nullopt otherwise.
std::optional<std::string> student_id_text(const Json& id);

// Whether the class names this teacher (user name and current display name). A slot that
// carries a user name is matched by it; a slot without one, by the display name.
bool class_names_teacher(const Json& klass, std::string_view username,
                         std::string_view display_name);

// The record without its password, for answers.
Json without_password(Json record);

}  // namespace tv::data
