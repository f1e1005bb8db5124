/*
 * Turns loosely shaped class and student records into plain lists and texts, and decides from them
 * whether a class names a teacher. The functions keep no state and leave the caller's record
 * unchanged.
 */
#include "data_manager/class_records.hpp"

#include "common/text.hpp"

namespace tv::data {

std::vector<std::string> subject_teacher_list(const Json& klass) {
    std::vector<std::string> names;
    const auto it = klass.is_object() ? klass.find("subjectTeachers") : klass.end();
    if (it == klass.end()) return names;
    if (it->is_string()) {
        // For example, "A, ,B" gives A and B.
        for (const std::string& part : text::split(it->get_ref<const std::string&>(), ',')) {
            std::string trimmed = text::trim(part);
            if (!trimmed.empty()) names.push_back(std::move(trimmed));
        }
    } else if (it->is_array()) {
        for (const Json& entry : *it)
            if (entry.is_string()) names.push_back(entry.get<std::string>());
    }
    return names;
}

Json subject_teachers_array(const Json& klass) {
    Json list = Json::array();
    for (std::string& name : subject_teacher_list(klass)) list.push_back(std::move(name));
    return list;
}

bool usable_record_name(std::string_view name) {
    // Trimmed for this test alone: a name with spaces around it passes and keeps them.
    if (text::trim(name).empty()) return false;
    if (name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos ||
        name.find("..") != std::string_view::npos)
        return false;
    // Decoding first matters: bytes 0x80 to 0x9f also occur inside ordinary UTF-8 characters.
    // 0xfffd is Unicode's replacement character.
    for (char32_t cp : text::to_u32(name)) {
        if (cp < 0x20 || (cp >= 0x7f && cp <= 0x9f) || cp == 0xfffd) return false;
    }
    return true;
}

std::optional<std::string> student_id_text(const Json& id) {
    if (id.is_string()) return id.get<std::string>();
    // 1024 gives "1024", while 1024.0 is a float and gives nullopt.
    if (id.is_number_integer()) return id.dump();
    return std::nullopt;
}

namespace {

// An empty result means that the slot has no username, so the caller compares display names.
std::string username_at(const Json& klass, std::size_t index) {
    const auto it = klass.find(kSubjectTeacherUsernames);
    if (it == klass.end() || !it->is_array() || index >= it->size()) return {};
    const Json& entry = (*it)[index];
    return entry.is_string() ? entry.get<std::string>() : std::string();
}

}  // namespace

bool class_names_teacher(const Json& klass, std::string_view username,
                         std::string_view display_name) {
    if (!klass.is_object()) return false;
    const std::string head_user = json::string_or(klass, kHeadTeacherUsername);
    // A stored username settles this slot: if it differs, an equal display name does not count.
    if (!head_user.empty()) {
        if (head_user == username) return true;
    } else if (json::string_or(klass, "headTeacher") == display_name) {
        // Looked up again so that a fallback from string_or cannot pass for a match.
        const auto it = klass.find("headTeacher");
        if (it != klass.end() && it->is_string()) return true;
    }
    const std::vector<std::string> subjects = subject_teacher_list(klass);
    for (std::size_t i = 0; i < subjects.size(); ++i) {
        const std::string user = username_at(klass, i);
        // With names A, B and usernames "", "u2", slot 0 matches display name A and slot 1 matches
        // u2, not B.
        if (user.empty() ? subjects[i] == display_name : user == username) return true;
    }
    return false;
}

Json without_password(Json record) {
    if (record.is_object()) record.erase("password");
    return record;
}

}  // namespace tv::data
