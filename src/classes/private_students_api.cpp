/*
 * Lets a teacher list, add, change and delete private students and reset their passwords. A
 * request passes the login and shape checks, passwords are hashed, and the list is then changed
 * inside a single modify callback, whose return value tells whether there is something to save.
 * Flags and counters set in the callback choose the answer afterwards. When a password is changed
 * or a student removed, the sessions of that student are ended too. Records hold only password
 * hashes, and public_view strips even those from answers.
 */
#include "classes/private_students_api.hpp"

#include <algorithm>
#include <map>
#include <vector>

#include "common/crypto.hpp"
#include "common/fs.hpp"
#include "data_manager/password_batch.hpp"

namespace tv::classes {

using workspace::Answer;
namespace {

constexpr const char* kNotObject = "请求数据必须是JSON对象";
constexpr const char* kBadId = "学号必须是文本，且不能包含“/”“\\”“:”";

// Meant for use after the caller has dealt with the case of no match, so anything but `saved` is a
// failed save here.
Answer saved_or(data::ListChange change, const std::string& message) {
    if (change == data::ListChange::saved) return Answer::done(message);
    return Answer::refuse(500, "保存失败");
}

// The ids are compared as JSON values, so the text "7" does not match the number 7.
bool has_id(const Json& record, const Json& id) {
    return record.is_object() && record.contains("id") && record["id"] == id;
}

bool contains_id(const Json& students, const Json& id) {
    return std::any_of(students.begin(), students.end(),
                       [&](const Json& r) { return has_id(r, id); });
}

// A student number must name the student in a URL path segment.
bool usable_id(const Json& id) {
    // The type is tested first, since get_ref throws when the value is not a string.
    return id.is_string() && fs::is_plain_name(id.get_ref<const std::string&>());
}

// `hash` must already be hashed, as it is stored as it comes. A missing class becomes an empty
// text, so each new record has the same four fields.
Json make_record(const Json& id, Json name, const std::string& hash, const Json& body) {
    Json record = Json::object();
    record["id"] = id;
    record["name"] = std::move(name);
    record["password"] = hash;
    record["class"] = body.contains("class") ? body["class"] : Json("");
    return record;
}

Json error_entry(Json id, const char* reason) {
    Json e = Json::object();
    e["id"] = std::move(id);
    e["reason"] = reason;
    return e;
}

// The ids of `studentIds` when it is an array, else an empty one.
Json ids_of(const Json& body) {
    auto it = body.find("studentIds");
    return it != body.end() && it->is_array() ? *it : Json::array();
}

}  // namespace

Json public_view(const Json& record) {
    Json out = record;
    if (out.is_object()) out.erase("password");
    return out;
}

PrivateStudentsApi::PrivateStudentsApi(data::DataStore& store) : store_(store) {}

// A text is used as it is and a number by its JSON text, so 123456 becomes "123456". A missing or
// falsy value, and one of another type, such as true or a list, gives the default.
std::string PrivateStudentsApi::password_or_default(const Json& body) const {
    auto it = body.find("password");
    if (it != body.end() && json::truthy(*it)) {
        if (it->is_string()) return it->get<std::string>();
        if (it->is_number()) return it->dump();
    }
    return store_.accounts.default_initial_password();
}

Answer PrivateStudentsApi::initial_password(const std::optional<std::string>& teacher) const {
    if (!teacher) return Answer::refuse(401, "未登录");
    Json body = Json::object();
    body["success"] = true;
    body["initial_password"] = store_.accounts.default_initial_password();
    return Answer::ok(std::move(body));
}

Answer PrivateStudentsApi::list(const std::optional<std::string>& teacher) const {
    if (!teacher) return Answer::refuse(401, "未登录");
    Json students = Json::array();
    for (const Json& r : store_.private_students.load_private_students(*teacher))
        students.push_back(public_view(r));
    Json body = Json::object();
    body["success"] = true;
    body["students"] = std::move(students);
    return Answer::ok(std::move(body));
}

Answer PrivateStudentsApi::add(const std::optional<std::string>& teacher, const Json* body) {
    if (!teacher) return Answer::refuse(401, "未登录");
    if (!body || !body->is_object()) return Answer::refuse(400, kNotObject);
    if (!json::truthy_at(*body, "id") || !json::truthy_at(*body, "name"))
        return Answer::refuse(400, "学号和姓名不能为空");
    const Json& id = (*body)["id"];
    if (!usable_id(id)) return Answer::refuse(400, kBadId);

    // The slow hash is made before the list is locked.
    const std::string hash = crypto::hash_password(password_or_default(*body));
    Json record = make_record(id, (*body)["name"], hash, *body);
    bool taken = false;
    const auto change = store_.private_students.modify(*teacher, [&](Json& students) {
        // The assignment sets the flag and its negation returns false, so a duplicate leaves the
        // list unsaved. The test belongs inside the callback: made before the lock, it could let
        // two requests add the same id.
        if (contains_id(students, id)) return !(taken = true);
        students.push_back(record);
        return true;
    });
    // Tested before the save result, as otherwise a duplicate would be reported as a failed save.
    if (taken) return Answer::refuse(400, "学号已存在");
    if (change != data::ListChange::saved) return Answer::refuse(500, "保存失败");
    Json answer = Json::object();
    answer["success"] = true;
    answer["message"] = "添加成功";
    answer["student"] = public_view(record);
    return Answer::ok(std::move(answer));
}

// Adds what it can and lists a reason for each entry it skips, so one bad entry does not spoil the
// batch. The size limit comes before the hashing, which is the costly part.
Answer PrivateStudentsApi::batch_add(const std::optional<std::string>& teacher, const Json* body) {
    if (!teacher) return Answer::refuse(401, "未登录");
    if (!body || !body->is_array()) return Answer::refuse(400, "数据格式错误，应为数组");
    if (body->size() > kMaxBatch)
        return Answer::refuse(400, "一次最多添加 " + std::to_string(kMaxBatch) + " 名学生");

    std::vector<std::string> passwords;
    // Takes in each object, even those refused later, so that the lookup by password in the
    // callback finds its hash. Both places must derive the password with password_or_default.
    for (const Json& item : *body)
        if (item.is_object()) passwords.push_back(password_or_default(item));
    const auto hashes = data::hash_distinct(passwords);

    Json errors = Json::array();
    int added = 0;
    const auto change = store_.private_students.modify(*teacher, [&](Json& students) {
        // Starting afresh here keeps the errors and the count right even if the callback is run
        // more than once.
        errors = Json::array();
        added = 0;
        for (const Json& item : *body) {
            if (!item.is_object() || !json::truthy_at(item, "id")) {
                errors.push_back(error_entry("未知", "缺少学号"));
                continue;
            }
            const Json& id = item["id"];
            if (!usable_id(id)) {
                errors.push_back(error_entry(id, kBadId));
                continue;
            }
            // The list searched already holds the entries added in this loop, so a repeat within
            // the batch is caught as well: of two entries with id "12", the second is an error.
            if (contains_id(students, id)) {
                errors.push_back(error_entry(id, "学号已存在"));
                continue;
            }
            // A missing or falsy name is made from the id, so "12" becomes "学生12". The id is known
            // to be text at this point.
            Json name =
                json::truthy_at(item, "name") ? item["name"] : Json("学生" + id.get<std::string>());
            students.push_back(
                make_record(id, std::move(name), hashes.at(password_or_default(item)), item));
            ++added;
        }
        // With nothing added there is nothing to save, and the result is then told apart from a
        // failed save by `unchanged`.
        return added > 0;
    });
    if (change == data::ListChange::unchanged) {
        Json answer = Json::object();
        answer["success"] = false;
        answer["message"] = "没有可添加的学生";
        answer["errors"] = std::move(errors);
        return Answer::ok(std::move(answer));
    }
    if (change != data::ListChange::saved) return Answer::refuse(500, "保存失败");
    Json answer = Json::object();
    answer["success"] = true;
    answer["message"] = "成功添加 " + std::to_string(added) + " 名学生";
    answer["errors"] = std::move(errors);
    return Answer::ok(std::move(answer));
}

// Browsers logged in as these students (their password reset, or they are gone) log in
// again. Ended even when the save failed: a login too many is the safe side.
void PrivateStudentsApi::end_sessions(const std::string& teacher, const Json& ids) {
    // An id is unique only within one teacher's list, so the session key is made from the teacher
    // and the id together.
    std::vector<std::string> keys;
    for (const Json& id : ids) keys.push_back(data::student_session_key(teacher, id));
    store_.sessions.end_sessions_of(keys);
}

// Changes only the fields that the body brings, in the first record with this id. A falsy password
// counts as absent and keeps the old hash; the id itself cannot be changed here.
Answer PrivateStudentsApi::update(const std::optional<std::string>& teacher, const std::string& id,
                                  const Json* body) {
    if (!teacher) return Answer::refuse(401, "未登录");
    if (!body || !body->is_object()) return Answer::refuse(400, kNotObject);
    std::optional<std::string> hash;
    // Hashed before modify, so the slow work is not done while the list is locked, even though the
    // student may turn out not to exist.
    if (json::truthy_at(*body, "password"))
        hash = crypto::hash_password(password_or_default(*body));
    bool found = false;
    Json ended = Json::array();
    const auto change = store_.private_students.modify(*teacher, [&](Json& students) {
        for (Json& r : students) {
            if (!has_id(r, Json(id))) continue;
            found = true;
            // Only a new password ends the logins; a change of name or class leaves them alone.
            if (hash) ended.push_back(r["id"]);
            if (body->contains("name")) r["name"] = (*body)["name"];
            if (hash) r["password"] = *hash;
            if (body->contains("class")) r["class"] = (*body)["class"];
            return true;
        }
        return false;
    });
    // `found` goes first, so an unknown id gives 404 and not a failed save.
    if (!found) return Answer::refuse(404, "学生不存在");
    end_sessions(*teacher, ended);
    return saved_or(change, "更新成功");
}

Answer PrivateStudentsApi::remove(const std::optional<std::string>& teacher,
                                  const std::string& id) {
    if (!teacher) return Answer::refuse(401, "未登录");
    std::size_t removed = 0;
    Json ended = Json::array();
    const auto change = store_.private_students.modify(*teacher, [&](Json& students) {
        // The list is rebuilt without the matches, so several records with the same id all go.
        Json kept = Json::array();
        for (Json& r : students) {
            if (has_id(r, Json(id))) {
                ++removed;
                ended.push_back(r["id"]);
            } else
                kept.push_back(std::move(r));
        }
        // The kept records were moved out of the list, so it must be put back even when nothing
        // was removed.
        students = std::move(kept);
        return removed > 0;
    });
    if (removed == 0) return Answer::refuse(404, "学生不存在");
    end_sessions(*teacher, ended);
    return saved_or(change, "删除成功");
}

// Ids without a record are ignored as long as at least one matches. The count runs over the
// records, so ["1", "1", "9"] with a single record "1" reports one deletion.
Answer PrivateStudentsApi::batch_delete(const std::optional<std::string>& teacher,
                                        const Json* body) {
    if (!teacher) return Answer::refuse(401, "未登录");
    if (!body || !body->is_object()) return Answer::refuse(400, kNotObject);
    const Json ids = ids_of(*body);
    if (ids.empty()) return Answer::refuse(400, "请选择要删除的学生");
    std::size_t removed = 0;
    Json ended = Json::array();
    const auto change = store_.private_students.modify(*teacher, [&](Json& students) {
        Json kept = Json::array();
        for (Json& r : students) {
            const bool listed = r.is_object() && r.contains("id") &&
                                std::find(ids.begin(), ids.end(), r["id"]) != ids.end();
            if (listed) {
                ++removed;
                // The id is noted before the record is dropped, because the sessions are ended
                // only after modify has returned.
                ended.push_back(r["id"]);
            } else
                kept.push_back(std::move(r));
        }
        students = std::move(kept);
        return removed > 0;
    });
    if (removed == 0) return Answer::refuse(404, "没有找到匹配的学生");
    end_sessions(*teacher, ended);
    return saved_or(change, "成功删除 " + std::to_string(removed) + " 名学生");
}

Answer PrivateStudentsApi::reset_password(const std::optional<std::string>& teacher,
                                          const Json* body) {
    if (!teacher) return Answer::refuse(401, "未登录");
    if (!body || !body->is_object()) return Answer::refuse(400, kNotObject);
    const Json ids = ids_of(*body);
    std::string password = store_.accounts.default_initial_password();
    // A missing or null newPassword keeps the default, and a number is taken by its JSON text.
    // Other types are refused rather than replaced by the default unnoticed.
    if (auto it = body->find("newPassword"); it != body->end()) {
        if (it->is_string())
            password = it->get<std::string>();
        else if (it->is_number())
            password = it->dump();
        else if (!it->is_null())
            return Answer::refuse(400, "新密码必须是文本");
    }
    // Nothing to hash when no id can match.
    if (ids.empty()) return Answer::refuse(404, "没有找到匹配的学生");
    // One hash serves all the matching students, so the slow step runs once however many are
    // listed, and before the list is locked.
    const std::string hash = crypto::hash_password(password);
    std::size_t matched = 0;
    Json ended = Json::array();
    const auto change = store_.private_students.modify(*teacher, [&](Json& students) {
        for (Json& r : students) {
            if (r.is_object() && r.contains("id") &&
                std::find(ids.begin(), ids.end(), r["id"]) != ids.end()) {
                r["password"] = hash;
                ++matched;
                // Each student reset is noted, so that a browser still logged in under the old
                // password has to log in again.
                ended.push_back(r["id"]);
            }
        }
        return matched > 0;
    });
    if (matched == 0) return Answer::refuse(404, "没有找到匹配的学生");
    end_sessions(*teacher, ended);
    return saved_or(change, "成功重置 " + std::to_string(matched) + " 名学生密码");
}

}  // namespace tv::classes
