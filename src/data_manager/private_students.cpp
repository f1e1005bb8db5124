/*
 * Keeps each teacher's private students as a JSON array in that teacher's folder. Reading turns a
 * missing or unreadable file into an empty list, but the inner load() tells the two apart.
 * modify() relies on this when it loads, changes and saves under one lock per teacher.
 */
#include "data_manager/private_students.hpp"

#include <exception>
#include <system_error>

#include "common/fs.hpp"
#include "common/log.hpp"
#include "data_manager/set_aside.hpp"

namespace tv::data {
namespace stdfs = std::filesystem;

PrivateStudentStore::PrivateStudentStore(Paths paths) : paths_(std::move(paths)) {}

stdfs::path PrivateStudentStore::get_private_students_file(std::string_view teacher) const {
    return paths_.template_folder() / fs::from_utf8(teacher) / kPrivateStudentsFile;
}

Json PrivateStudentStore::load(std::string_view teacher, bool* unreadable) const {
    *unreadable = false;
    // The teacher's name becomes a folder name, so anything but a plain name is refused before a
    // path is built.
    if (!fs::is_plain_name(teacher)) return Json::array();
    const stdfs::path file = get_private_students_file(teacher);
    std::error_code ec;
    // No file yet is the normal state of a teacher without private students and is not marked
    // unreadable.
    if (!stdfs::exists(file, ec)) return Json::array();
    std::string error;
    auto value = json::read_file(file, &error);
    if (!value) {
        log::line("❌ 加载私有学生失败: " + error);
        *unreadable = true;
        return Json::array();
    }
    if (!value->is_array()) {
        *unreadable = true;
        return Json::array();
    }
    return std::move(*value);
}

// Drops the unreadable flag, so a caller sees a damaged file as an empty list. Changes should go
// through modify(), which heeds it.
Json PrivateStudentStore::load_private_students(std::string_view teacher) const {
    bool unreadable = false;
    return load(teacher, &unreadable);
}

// Failures of all kinds meet in the one handler and come back as false. It takes no lock itself,
// which lets modify() call it while holding the teacher's lock.
bool PrivateStudentStore::save_private_students(std::string_view teacher, const Json& students) {
    try {
        if (!fs::is_plain_name(teacher)) throw std::invalid_argument("无效的教师用户名");
        const stdfs::path file = get_private_students_file(teacher);
        stdfs::create_directories(file.parent_path());
        std::string error;
        if (!json::write_file_atomic(file, students, &error)) throw std::runtime_error(error);
        return true;
    } catch (const std::exception& e) {
        log::line(std::string("❌ 保存私有学生失败: ") + e.what());
        return false;
    }
}

ListChange PrivateStudentStore::modify(std::string_view teacher,
                                       const std::function<bool(Json& students)>& change) {
    if (!fs::is_plain_name(teacher)) return ListChange::invalid_teacher;
    // Held from loading to saving; otherwise two changes could start from the same list and the
    // later save would lose the earlier one.
    auto lock = locks_.lock(std::string(teacher));
    bool unreadable = false;
    Json students = load(teacher, &unreadable);
    // A declined change returns before anything is written, so even an unreadable file stays where
    // it is.
    if (!change(students)) return ListChange::unchanged;
    // Must come before the save, which writes to the same path and would replace the unreadable
    // content with the new list.
    if (unreadable) set_aside(get_private_students_file(teacher));
    return save_private_students(teacher, students) ? ListChange::saved : ListChange::save_failed;
}

}  // namespace tv::data
