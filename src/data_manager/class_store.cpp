/*
 * Reads and changes the school's classes inside the account store. Reading methods load the store,
 * then copy or filter its arrays, and hand a failed load straight back. Changing methods put their
 * work in a callback for modify_accounts(), which returns true when there is something to save and
 * false when there is not. The callback cannot return a reason itself, so a captured variable or
 * the `saved` flag tells the method afterwards why nothing changed. Both add_class and
 * update_class pass the record through name_teachers(), so stored classes carry display names with
 * the matching user names beside them.
 */
#include "data_manager/class_store.hpp"

#include <optional>
#include <set>

#include "common/crypto.hpp"
#include "data_manager/class_records.hpp"

namespace tv::data {
namespace {

// Student numbers run from 1 to this value and are padded to two digits, so ids keep one length
// only up to 99.
constexpr int kTemplateSize = 50;
constexpr std::string_view kTemplatePrefix = "2025207";

// A failed save carries "保存账号数据失败"; a failed load, the reason.
Outcome refusal_of(const Modification& mod) {
    return Outcome::refused(mod.failure, mod.error);
}

// The account with that user name, or null.
const Json* account_named(const Json& teachers, std::string_view username) {
    // The result points into `teachers` and holds only while that array is left unchanged. Entries
    // that are not objects are passed over, and the first match wins.
    for (const Json& record : teachers) {
        if (record.is_object() && json::string_or(record, "username") == username &&
            record["username"].is_string())
            return &record;
    }
    return nullptr;
}

// get_teacher_name_by_username over an already loaded teacher array.
std::string display_name_of(const Json* account, std::string_view username) {
    // Falls back to the user name both when there is no account and when the account has no name,
    // so a teacher is shown under some text either way.
    return account ? json::string_or(*account, "name", username) : std::string(username);
}

// The pointer leads into the array so that update_class can overwrite the record in place; adding
// to or removing from `classes` may invalidate it. Entries without a text name are skipped rather
// than raising a type error.
Json* first_class(Json& classes, std::string_view name) {
    for (Json& klass : classes) {
        if (klass.is_object() && klass.contains("name") && klass["name"].is_string() &&
            klass["name"].get_ref<const std::string&>() == name)
            return &klass;
    }
    return nullptr;
}

}  // namespace

Result<Json> ClassStore::section(const char* key) {
    Result<Json> store = accounts_.load_accounts();
    if (!store) return store;
    // The loaded store is local to this call, so the one array can be moved out instead of copied.
    // A missing key yields a null value, not an error.
    return Result<Json>::success(std::move(store.value()[key]));
}

Result<Json> ClassStore::get_all_classes() {
    return section("classes");
}

Result<Json> ClassStore::get_all_classes_with_details() {
    Result<Json> classes = get_all_classes();
    if (!classes) return classes;
    Json out = Json::array();
    for (const Json& klass : classes.value()) {
        // Entries that are not objects are left out, so the result can be shorter than the stored
        // array.
        if (!klass.is_object()) continue;
        Json copy = klass;
        // Only a missing key gets the placeholder. A class stored with an empty `headTeacher`, as
        // add_class does when none is given, keeps the empty text.
        if (!copy.contains("headTeacher")) copy["headTeacher"] = "未设置";
        copy["subjectTeachers"] = subject_teachers_array(klass);
        out.push_back(std::move(copy));
    }
    return Result<Json>::success(std::move(out));
}

// A class may name its teacher by user name or by display name, so both are put to
// class_names_teacher(). Without an account the display name equals the user name and the two
// tests ask for the same text.
Result<Json> ClassStore::get_classes_for_teacher(std::string_view username) {
    Result<Json> store = accounts_.load_accounts();
    if (!store) return store;
    const std::string display =
        display_name_of(account_named(store.value()["teachers"], username), username);
    Json mine = Json::array();
    for (const Json& klass : store.value()["classes"]) {
        if (class_names_teacher(klass, username, display)) mine.push_back(klass);
    }
    return Result<Json>::success(std::move(mine));
}

// Each given teacher is looked up as a user name. If the account `teach` has the name `Li`, the
// head teacher `teach` is stored as `Li` with the user name `teach`; a text that matches no
// account stays as it is, with an empty user name. With `head_given` false both head teacher keys
// are left alone and the caller has to fill them in.
void ClassStore::name_teachers(Json& klass, const Json& teachers, bool head_given) {
    if (head_given) {
        const Json& head = klass["headTeacher"];
        std::string user;
        // An empty or non-text head teacher stays unchanged, and the user name beside it becomes
        // empty, so no earlier or caller-supplied account remains linked.
        if (head.is_string() && !head.get_ref<const std::string&>().empty()) {
            const std::string given = head.get<std::string>();
            const Json* account = account_named(teachers, given);
            if (account) user = given;
            klass["headTeacher"] = display_name_of(account, given);
        }
        klass[kHeadTeacherUsername] = user;
    }
    // Two parallel arrays: the user name at an index belongs to the display name at the same
    // index. Blank entries are skipped before either push, and a teacher without an account adds
    // an empty text, so the lengths stay equal. For `teach` (named `Li`) and the unknown `Wu`, the
    // names are `Li`, `Wu` and the user names `teach`, empty.
    Json names = Json::array();
    Json users = Json::array();
    for (const std::string& given : subject_teacher_list(klass)) {
        if (given.empty()) continue;
        const Json* account = account_named(teachers, given);
        names.push_back(display_name_of(account, given));
        users.push_back(account ? given : std::string());
    }
    klass["subjectTeachers"] = std::move(names);
    klass[kSubjectTeacherUsernames] = std::move(users);
}

// The checks that need no store come first, so bad input is refused before accounts are loaded.
// The duplicate check has to run inside the callback, in the same step as the insertion, or two
// callers could both find the name free.
Outcome ClassStore::add_class(Json klass) {
    if (!klass.is_object() || !klass.contains("name") || !klass["name"].is_string())
        return Outcome::refused(Failure::invalid_input, "无效的班级数据");
    const std::string name = klass["name"].get<std::string>();
    if (!usable_record_name(name))
        return Outcome::refused(Failure::invalid_input, "无效的班级名称");

    std::optional<Outcome> refusal;
    const Modification mod = accounts_.modify_accounts([&](Json& store) {
        Json& classes = store["classes"];
        if (first_class(classes, name)) {
            refusal = Outcome::refused(Failure::conflict, "班级名称已存在");
            return false;
        }
        klass["subjectTeachers"] = subject_teachers_array(klass);
        // These keys are removed even when the caller supplies them, so they never enter the store
        // through this method.
        for (const char* dropped : {"id", "createdAt", "studentCount"}) klass.erase(dropped);
        // The key must exist before name_teachers() runs with `head_given` true, which would
        // otherwise leave a null there.
        if (!klass.contains("headTeacher")) klass["headTeacher"] = "";
        name_teachers(klass, store["teachers"], true);
        classes.push_back(std::move(klass));
        return true;
    });
    // The store's own failure is reported first; `refusal` is set only if the callback ran and
    // found the name taken.
    if (!mod.ok()) return refusal_of(mod);
    if (refusal) return *refusal;
    return Outcome::success("班级创建成功");
}

// Replaces the first class of that name whole. Apart from the head teacher, no key of the old
// record carries over, so callers pass the complete class.
Outcome ClassStore::update_class(std::string_view name, Json klass) {
    if (!klass.is_object()) return Outcome::refused(Failure::invalid_input, "无效的班级数据");
    bool found = false;
    const Modification mod = accounts_.modify_accounts([&](Json& store) {
        Json* old = first_class(store["classes"], name);
        if (!old) return false;
        found = true;
        // The name used for the lookup overrides one in the new data, so an update cannot rename a
        // class or create a duplicate name.
        klass["name"] = name;
        const bool head_given = klass.contains("headTeacher");
        name_teachers(klass, store["teachers"], head_given);
        // A head teacher missing from the new data means "keep the present one". The display name
        // and its user name are taken over together, and this must happen before the old record is
        // overwritten below.
        if (!head_given) {
            klass["headTeacher"] = old->contains("headTeacher") ? (*old)["headTeacher"] : Json("");
            klass[kHeadTeacherUsername] = old->value(kHeadTeacherUsername, Json(""));
        }
        *old = std::move(klass);
        return true;
    });
    if (!mod.ok()) return refusal_of(mod);
    if (!found) return Outcome::refused(Failure::not_found, "班级不存在");
    return Outcome::success("班级信息更新成功");
}

// Removes all classes with this name, not just the first. Students' records are not touched.
Outcome ClassStore::delete_class(std::string_view name) {
    const Modification mod = accounts_.modify_accounts([&](Json& store) {
        Json kept = Json::array();
        for (Json& klass : store["classes"]) {
            const bool match = klass.is_object() && klass.contains("name") &&
                               klass["name"].is_string() && klass["name"] == name;
            if (!match) kept.push_back(std::move(klass));
        }
        // Moving elements out does not shorten the source array, so equal sizes mean that nothing
        // matched and nothing needs saving.
        if (kept.size() == store["classes"].size()) return false;
        store["classes"] = std::move(kept);
        return true;
    });
    if (!mod.ok()) return refusal_of(mod);
    // A successful step that saved nothing can only come from the callback's false, which here
    // means no class had that name.
    if (!mod.saved) return Outcome::refused(Failure::not_found, "班级不存在");
    return Outcome::success("班级删除成功");
}

// Can be repeated: students whose id already exists keep their record and password, and an
// existing class of the template's name keeps its teachers. Only what is absent gets added.
Outcome ClassStore::import_class_template(std::string_view username,
                                          std::string_view template_name) {
    if (template_name != "high_school_50")
        return Outcome::refused(Failure::not_found, "模板不存在");
    // Every generated student has the default password: one hash serves the whole class.
    const std::string hash = crypto::hash_password(accounts_.default_initial_password());
    const Modification mod = accounts_.modify_accounts([&](Json& store) {
        const Json* account = account_named(store["teachers"], username);
        const std::string display =
            account ? json::string_or(*account, "name", username) : std::string(username);
        Json& students = store["students"];
        // Ids are compared as text in a set, so the loop below need not search all students 50
        // times. Records whose id gives no text are ignored.
        std::set<std::string> present;
        for (const Json& s : students) {
            if (s.is_object() && s.contains("id"))
                if (auto id = student_id_text(s["id"])) present.insert(*id);
        }
        for (int i = 1; i <= kTemplateSize; ++i) {
            // Number 7 becomes "07" and the id "202520707"; number 50 needs no padding and gives
            // "202520750".
            const std::string number = (i < 10 ? "0" : "") + std::to_string(i);
            const std::string id = std::string(kTemplatePrefix) + number;
            if (present.count(id)) continue;
            Json student = Json::object();
            student["id"] = id;
            student["name"] = "学生" + std::to_string(i);
            student["class"] = kTemplateClassName;
            student["password"] = hash;
            students.push_back(std::move(student));
        }
        if (!first_class(store["classes"], kTemplateClassName)) {
            Json klass = Json::object();
            klass["name"] = kTemplateClassName;
            klass["headTeacher"] = display;
            klass["subjectTeachers"] = Json::array({display});
            // Keeps the pairing that name_teachers() sets up: an empty user name when no account
            // matches, and one user name for the one subject teacher.
            klass[kHeadTeacherUsername] = account ? std::string(username) : std::string();
            klass[kSubjectTeacherUsernames] = Json::array({klass[kHeadTeacherUsername]});
            store["classes"].push_back(std::move(klass));
        }
        return true;
    });
    if (!mod.ok()) return refusal_of(mod);
    return Outcome::success("成功导入 " + std::to_string(kTemplateSize) + " 名学生");
}

}  // namespace tv::data
