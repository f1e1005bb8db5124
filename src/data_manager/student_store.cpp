// The student half of the classes and students store.
#include <map>
#include <optional>
#include <set>
#include <variant>

#include "common/crypto.hpp"
#include "data_manager/class_records.hpp"
#include "data_manager/class_store.hpp"
#include "data_manager/password_batch.hpp"

namespace tv::data {
namespace {

// Compares ids in the text form that student_id_text gives. Entries that are not objects, or have
// no usable id, simply do not match.
bool has_id(const Json& student, std::string_view id) {
    if (!student.is_object() || !student.contains("id")) return false;
    const auto text = student_id_text(student["id"]);
    return text && *text == id;
}

// The password to store for a student object: the given one, or the default when absent.
// nullopt when the given value is neither text nor a whole number.
std::optional<std::string> password_of(const Json& student, const std::string& fallback) {
    // The caller must pass an object. Only an absent password gets the fallback; a present null,
    // boolean or fraction is refused.
    const auto it = student.find("password");
    if (it == student.end()) return fallback;
    if (it->is_string()) return it->get<std::string>();
    // A whole number is stored as its digits, so 123456 becomes the text "123456".
    if (it->is_number_integer()) return it->dump();
    return std::nullopt;
}

// A checked student entry of an add: its number and the password to hash.
struct Checked {
    std::string id;
    std::string password;
};

// Gives either the checked values or a ready refusal, so callers must look for the Outcome before
// reading Checked. The id is tested before the password, and the first problem found is the one
// reported.
std::variant<Checked, Outcome> check_student(const Json& student, const std::string& fallback) {
    auto invalid = [](const char* why) { return Outcome::refused(Failure::invalid_input, why); };
    if (!student.is_object() || !student.contains("id")) return invalid("无效的学生数据");
    const auto id = student_id_text(student["id"]);
    if (!id || !usable_record_name(*id)) return invalid("无效的学号");
    const auto password = password_of(student, fallback);
    if (!password) return invalid("无效的密码");
    return Checked{*id, *password};
}

}  // namespace

// The id is always stored as text, whatever JSON type it arrived in. Name and class are filled
// only when the key is absent, so a value that was given stays, even null. With id 7 and no name,
// the name becomes 学生7. The hash overwrites any plain password in the object, which therefore must
// go through here before it is stored.
void ClassStore::fill_student_defaults(Json& student, const std::string& id,
                                       std::string hash) const {
    student["id"] = id;
    if (!student.contains("name")) student["name"] = "学生" + id;
    if (!student.contains("class")) student["class"] = "未分配班级";
    student["password"] = std::move(hash);
}

Result<Json> ClassStore::get_all_students() {
    return section("students");
}

// The result follows the order of the store, not of ids. Repeated ids have no extra effect, and
// unknown ones are left out without an error.
Result<Json> ClassStore::get_students_by_ids(const std::vector<std::string>& ids) {
    Result<Json> students = get_all_students();
    if (!students) return students;
    const std::set<std::string> wanted(ids.begin(), ids.end());
    Json out = Json::array();
    for (const Json& s : students.value()) {
        if (!s.is_object() || !s.contains("id")) continue;
        const auto id = student_id_text(s["id"]);
        if (id && wanted.count(*id)) out.push_back(s);
    }
    return Result<Json>::success(std::move(out));
}

Result<Json> ClassStore::get_students_by_class(std::string_view class_name) {
    Result<Json> students = get_all_students();
    if (!students) return students;
    Json out = Json::array();
    for (const Json& s : students.value()) {
        // A non-object entry yields end(), so the check below passes over it just like an object
        // without a class.
        const auto it = s.is_object() ? s.find("class") : s.end();
        if (it != s.end() && it->is_string() && *it == class_name) out.push_back(s);
    }
    return Result<Json>::success(std::move(out));
}

// Students are tied to a teacher only through class names: first the teacher's classes are
// collected, then the students whose class text equals one of those names. A failure of either
// read is returned as it is.
Result<Json> ClassStore::get_students_by_teacher(std::string_view username) {
    Result<Json> classes = get_classes_for_teacher(username);
    if (!classes) return classes;
    std::set<std::string> names;
    for (const Json& klass : classes.value()) names.insert(json::string_or(klass, "name"));
    Result<Json> students = get_all_students();
    if (!students) return students;
    Json out = Json::array();
    for (const Json& s : students.value()) {
        const auto it = s.is_object() ? s.find("class") : s.end();
        if (it != s.end() && it->is_string() && names.count(it->get<std::string>()))
            out.push_back(s);
    }
    return Result<Json>::success(std::move(out));
}

Outcome ClassStore::add_student(Json student) {
    // The password in the entry, or the default initial one, is settled here, so the hashing below
    // has a definite text to work on.
    auto checked = check_student(student, accounts_.default_initial_password());
    if (auto* refused = std::get_if<Outcome>(&checked)) return *refused;
    const Checked& c = std::get<Checked>(checked);
    // Hashing is slow on purpose: never inside the store's lock.
    fill_student_defaults(student, c.id, crypto::hash_password(c.password));

    // Set by the callback to tell a duplicate id from other endings, since returning false only
    // says that nothing is to be saved.
    bool taken = false;
    const Modification mod = accounts_.modify_accounts([&](Json& store) {
        Json& students = store["students"];
        // The duplicate check sits in the same modification as the insert, so it sees the list
        // that the new record will join.
        for (const Json& s : students) taken = taken || has_id(s, c.id);
        if (taken) return false;
        students.push_back(std::move(student));
        return true;
    });
    if (!mod.ok()) return Outcome::refused(mod.failure, mod.error);
    if (taken) return Outcome::refused(Failure::conflict, "学号已存在");
    return Outcome::success("学生添加成功");
}

// Replaces the whole record: fields missing from the new object are not carried over from the old
// one. The id argument overrides any id in the object, so an update cannot renumber a student.
Outcome ClassStore::update_student(std::string_view id, Json student) {
    if (!student.is_object()) return Outcome::refused(Failure::invalid_input, "无效的学生数据");
    student["id"] = id;
    if (student.contains("password")) {
        // The password is known to be present here, so the fallback is not used.
        const auto password = password_of(student, "");
        if (!password) return Outcome::refused(Failure::invalid_input, "无效的密码");
        student["password"] = crypto::hash_password(*password);
    }
    bool found = false;
    const Modification mod = accounts_.modify_accounts([&](Json& store) {
        for (Json& s : store["students"]) {
            // The first match is replaced and ends the search, which is also why student can be
            // moved from inside the loop.
            if (!has_id(s, id)) continue;
            found = true;
            s = std::move(student);
            return true;
        }
        return false;
    });
    if (!mod.ok()) return Outcome::refused(mod.failure, mod.error);
    if (!found) return Outcome::refused(Failure::not_found, "学生不存在");
    return Outcome::success("学生信息更新成功");
}

Outcome ClassStore::delete_student(std::string_view id) {
    const Modification mod = accounts_.modify_accounts([&](Json& store) {
        Json kept = Json::array();
        for (Json& s : store["students"])
            if (!has_id(s, id)) kept.push_back(std::move(s));
        // Equal sizes mean that no id matched. Moving entries out does not shorten the source
        // array, so the comparison still holds after the loop.
        if (kept.size() == store["students"].size()) return false;
        store["students"] = std::move(kept);
        return true;
    });
    if (!mod.ok()) return Outcome::refused(mod.failure, mod.error);
    // With errors already handled above, an unsaved modification can only mean that the callback
    // found nobody to remove.
    if (!mod.saved) return Outcome::refused(Failure::not_found, "学生不存在");
    return Outcome::success("学生删除成功");
}

// Works in three stages: check all entries, hash the passwords, then merge everything in one
// modification. Stored students with a listed id are replaced, and the others are appended.
Outcome ClassStore::batch_update_students(const Json& list) {
    auto invalid = [](std::string why) {
        return Outcome::refused(Failure::invalid_input, std::move(why));
    };
    if (!list.is_array()) return invalid("无效的数据格式");
    // Tested first, so an oversized list is turned away before any checking or hashing is spent on
    // it.
    if (list.size() > kMaxStudentBatch)
        return invalid("一次最多导入 " + std::to_string(kMaxStudentBatch) + " 名学生");

    // Every entry is checked before anything is hashed or written: one bad entry refuses
    // the whole list, so the store never holds half of it.
    std::vector<Json> entries;
    // Runs parallel to entries: both grow together, so index i means the same student in each even
    // after entries were skipped. seen holds the ids met so far.
    std::vector<Checked> checked;
    std::set<std::string> seen;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const Json& entry = list[i];
        // Positions in messages count from 1 and include skipped entries, so they match the list
        // as it was sent: index 0 is reported as 第 1 条.
        const std::string where = "第 " + std::to_string(i + 1) + " 条: ";
        if (!entry.is_object()) return invalid(where + "无效的学生数据");
        if (!entry.contains("id")) continue;  // entries without a number are skipped
        auto c = check_student(entry, accounts_.default_initial_password());
        if (auto* refused = std::get_if<Outcome>(&c)) return invalid(where + refused->message);
        Checked& ok = std::get<Checked>(c);
        if (!seen.insert(ok.id).second) return invalid(where + "学号 " + ok.id + " 在列表中重复");
        entries.push_back(entry);
        checked.push_back(std::move(ok));
    }
    std::vector<std::string> passwords;
    for (const Checked& c : checked) passwords.push_back(c.password);
    // Done before the modification, as in add_student. The result is looked up by password, so
    // entries with equal passwords take the same hash.
    const auto hashes = hash_distinct(passwords);
    for (std::size_t i = 0; i < entries.size(); ++i)
        fill_student_defaults(entries[i], checked[i].id, hashes.at(checked[i].password));

    int added = 0, updated = 0;
    const Modification mod = accounts_.modify_accounts([&](Json& store) {
        // Counting restarts with each run of the callback, and entries are copied rather than
        // moved below, so the callback does not depend on being run once.
        added = updated = 0;
        Json& students = store["students"];
        // Maps each stored id to its index, which avoids a scan of the list for each entry. If the
        // store holds an id twice, the later index wins. Appended students need no entry here,
        // because seen has already ruled out repeats.
        std::map<std::string, std::size_t> position;
        for (std::size_t i = 0; i < students.size(); ++i) {
            const Json& s = students[i];
            if (!s.is_object() || !s.contains("id")) continue;
            if (auto id = student_id_text(s["id"])) position[*id] = i;
        }
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (auto it = position.find(checked[i].id); it != position.end()) {
                // The whole record is replaced, so defaults filled in above also take the place of
                // stored values. With three entries, one of them already stored, updated ends at 1
                // and added at 2.
                students[it->second] = entries[i];
                ++updated;
            } else {
                students.push_back(entries[i]);
                ++added;
            }
        }
        return true;
    });
    if (!mod.ok()) return Outcome::refused(mod.failure, mod.error);
    return Outcome::success("成功添加 " + std::to_string(added) + " 名学生，更新 " +
                            std::to_string(updated) + " 名学生");
}

// Unlike delete_student, unknown ids are no error: they are missing from the returned list, and
// removing nobody is a success with a count of 0.
DeletedStudents ClassStore::batch_delete_students(const std::vector<std::string>& ids) {
    const std::set<std::string> wanted(ids.begin(), ids.end());
    std::vector<std::string> removed;
    const Modification mod = accounts_.modify_accounts([&](Json& store) {
        removed.clear();
        Json kept = Json::array();
        for (Json& s : store["students"]) {
            const auto id =
                s.is_object() && s.contains("id") ? student_id_text(s["id"]) : std::nullopt;
            // Entries without a readable id cannot match and are kept.
            if (id && wanted.count(*id)) {
                removed.push_back(*id);
            } else {
                kept.push_back(std::move(s));
            }
        }
        store["students"] = std::move(kept);
        return true;
    });
    // On failure the list of removed ids is returned empty, so a caller does not act on deletions
    // that were not stored.
    if (!mod.ok()) return {Outcome::refused(mod.failure, mod.error), {}};
    // Braced initialisers run left to right, so the count is read before removed is moved away.
    return {Outcome::success("成功删除 " + std::to_string(removed.size()) + " 名学生"),
            std::move(removed)};
}

}  // namespace tv::data
