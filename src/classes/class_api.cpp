/*
 * Applies the access rules of the classes and students API and turns store results into a status
 * and a JSON body. Changes go through require_admin, then a check of the body's shape, then one
 * store call whose outcome relay passes on. The two listings need only a login: they pick the
 * administrator's or the teacher's data and answer 500 when the store fails. Apart from the store
 * reference the class keeps no state, so each call stands alone.
 */
#include "classes/class_api.hpp"

#include <exception>
#include <set>
#include <stdexcept>
#include <vector>

#include "data_manager/class_records.hpp"
#include "data_manager/login_state.hpp"

namespace tv::classes {
namespace {

// Ordinary refusals, such as a malformed body, also go out with status 200, so a client has to
// read `success` and not rely on the status.
ClassAnswer reply(int status, bool success, std::string message) {
    Json body = Json::object();
    body["success"] = success;
    body["message"] = std::move(message);
    return {status, std::move(body)};
}

// A store answer as the API passes it on: its flag and message with status 200, except a
// store that could not be read, which is a server failure.
ClassAnswer relay(const data::Outcome& outcome) {
    if (outcome.failure == data::Failure::store_unavailable)
        return reply(500, false, "服务器错误: " + outcome.message);
    return reply(200, outcome.ok, outcome.message);
}

// Turns a failed store read into an exception, which the try blocks of the listings answer with
// 500. The reference points into the result passed in, so with a temporary the caller must copy
// the value within the same statement, as the listings do.
template <typename T>
const T& value_or_throw(const data::Result<T>& result) {
    if (!result) throw std::runtime_error(result.error());
    return result.value();
}

}  // namespace

// Works in two passes: the first gathers the ids already present, the second fills the gaps, so a
// generated id cannot collide with one further down the list. A number is compared by its JSON
// text, so 7 is noted as "7".
Json classes_for_answer(const Json& classes) {
    std::set<std::string> used;
    for (const Json& klass : classes) {
        if (klass.is_object() && klass.contains("id")) {
            const Json& id = klass["id"];
            used.insert(id.is_string() ? id.get<std::string>() : id.dump());
        }
    }
    Json out = Json::array();
    std::size_t next = 1;
    for (const Json& klass : classes) {
        if (!klass.is_object()) continue;
        Json shown = klass;
        shown["subjectTeachers"] = data::subject_teachers_array(klass);
        if (!shown.contains("headTeacher")) shown["headTeacher"] = "未设置";
        // With "class_1" in use and two classes lacking an id, next moves from 1 to 2 and they
        // become "class_2" and "class_3". The ids follow the list order and are not written back
        // to the store here.
        if (!shown.contains("id")) {
            while (used.count("class_" + std::to_string(next))) ++next;
            shown["id"] = "class_" + std::to_string(next++);
        }
        out.push_back(std::move(shown));
    }
    return out;
}

std::optional<ClassAnswer> ClassApi::require_admin(const http::Session& session,
                                                   const char* refusal) {
    // The login is tested before the role, so a visitor without one gets 401, not the 403 meant
    // for a teacher without the rights.
    if (!data::get_current_teacher(&session)) return reply(401, false, "未登录");
    if (!data::is_admin(&session, store_.accounts)) return reply(403, false, refusal);
    return std::nullopt;
}

ClassAnswer ClassApi::list_classes(const http::Session& session) {
    const auto teacher = data::get_current_teacher(&session);
    if (!teacher) return reply(401, false, "未登录");
    try {
        const Json record = value_or_throw(store_.accounts.get_teacher_info(*teacher));
        if (!record.is_object()) return reply(404, false, "教师信息不存在");
        const bool admin = json::string_or(record, "role") == "admin";
        const Json classes = admin
                                 ? value_or_throw(store_.classes.get_all_classes_with_details())
                                 : value_or_throw(store_.classes.get_classes_for_teacher(*teacher));
        Json body = Json::object();
        body["success"] = true;
        // Only a teacher can get this hint. An administrator with no classes gets the usual body
        // with an empty list.
        if (!admin && classes.empty()) {
            body["classes"] = Json::array();
            body["message"] = "您还没有被分配任教的班级，请联系管理员";
            return {200, std::move(body)};
        }
        body["classes"] = classes_for_answer(classes);
        body["currentTeacher"] = *teacher;
        // A record without a name shows the login name instead, so the field is present in each
        // full answer.
        body["teacherName"] = record.contains("name") ? record["name"] : Json(*teacher);
        body["isAdmin"] = admin;
        return {200, std::move(body)};
    } catch (const std::exception& e) {
        return reply(500, false, e.what());
    }
}

ClassAnswer ClassApi::create_class(const http::Session& session, const Json* body) {
    if (auto refused = require_admin(session, "权限不足，只有管理员可以创建班级")) return *refused;
    // The pointer is tested first because a request may bring no JSON at all; contains is asked
    // only of an object.
    if (!body || !body->is_object() || !body->contains("name"))
        return reply(200, false, "无效的班级数据");
    return relay(store_.classes.add_class(*body));
}

ClassAnswer ClassApi::update_class(const http::Session& session, const std::string& name,
                                   const Json* body) {
    if (auto refused = require_admin(session, "权限不足，只有管理员可以更新班级")) return *refused;
    if (!body || !body->is_object() || !body->contains("name"))
        return reply(200, false, "无效的班级数据");
    return relay(store_.classes.update_class(name, *body));
}

ClassAnswer ClassApi::delete_class(const http::Session& session, const std::string& name) {
    if (auto refused = require_admin(session, "权限不足，只有管理员可以删除班级")) return *refused;
    return relay(store_.classes.delete_class(name));
}

// Deletes the classes one by one, and a failure does not stop the rest or undo the earlier ones.
// The list is checked as a whole beforehand, so an oversized one deletes nothing.
ClassAnswer ClassApi::batch_delete_classes(const http::Session& session, const Json* body) {
    if (auto refused = require_admin(session, "权限不足，只有管理员可以批量删除班级"))
        return *refused;
    if (!body || !body->is_object() || !body->contains("classNames"))
        return reply(200, false, "缺少班级名称列表");
    const Json& names = (*body)["classNames"];
    if (!names.is_array() || names.empty()) return reply(200, false, "无效的班级名称列表");
    if (names.size() > kMaxClassBatch)
        return reply(200, false, "一次最多删除 " + std::to_string(kMaxClassBatch) + " 个班级");

    int successes = 0;
    std::vector<std::string> errors;
    for (const Json& entry : names) {
        // An entry that is not text is dumped only to name it in the error: 7 is reported as "班级
        // 7: ..." and never reaches the store.
        const std::string name = entry.is_string() ? entry.get<std::string>() : entry.dump();
        if (!entry.is_string()) {
            errors.push_back("班级 " + name + ": 无效的班级名称");
            continue;
        }
        const data::Outcome outcome = store_.classes.delete_class(name);
        if (outcome.ok) {
            ++successes;
        } else {
            errors.push_back("班级 " + name + ": " + outcome.message);
        }
    }
    const int error_count = static_cast<int>(errors.size());
    if (successes == 0) {
        std::string message = "删除失败";
        // At most three reasons are shown, which keeps the message short. Errors A, B, C and D
        // give "删除失败: A; B; C".
        for (std::size_t i = 0; i < errors.size() && i < 3; ++i)
            message += (i == 0 ? ": " : "; ") + errors[i];
        return reply(200, false, std::move(message));
    }
    std::string message = "成功删除 " + std::to_string(successes) + " 个班级";
    if (error_count > 0) message += "，失败 " + std::to_string(error_count) + " 个";
    // One deletion is enough for success. Three names with one failure give successCount 2 and
    // errorCount 1; the reasons for the failure are not part of this answer.
    ClassAnswer answer = reply(200, true, std::move(message));
    answer.body["successCount"] = successes;
    answer.body["errorCount"] = error_count;
    return answer;
}

ClassAnswer ClassApi::list_students(const http::Session& session) {
    const auto teacher = data::get_current_teacher(&session);
    if (!teacher) return reply(401, false, "未登录");
    try {
        const Json students =
            data::is_admin(&session, store_.accounts)
                ? value_or_throw(store_.classes.get_all_students())
                : value_or_throw(store_.classes.get_students_by_teacher(*teacher));
        Json shown = Json::array();
        // Entries that are not objects are dropped, and the password is taken out of each record
        // before it leaves the server.
        for (const Json& s : students)
            if (s.is_object()) shown.push_back(data::without_password(s));
        Json body = Json::object();
        body["success"] = true;
        body["students"] = std::move(shown);
        return {200, std::move(body)};
    } catch (const std::exception& e) {
        return reply(500, false, e.what());
    }
}

ClassAnswer ClassApi::add_student(const http::Session& session, const Json* body) {
    if (auto refused = require_admin(session, "权限不足，只有管理员可以添加学生")) return *refused;
    if (!body || !body->is_object() || !body->contains("id"))
        return reply(200, false, "无效的学生数据");
    return relay(store_.classes.add_student(*body));
}

ClassAnswer ClassApi::batch_add_students(const http::Session& session, const Json* body) {
    if (auto refused = require_admin(session, "权限不足，只有管理员可以批量添加学生"))
        return *refused;
    if (!body || !body->is_array()) return reply(200, false, "无效的数据格式");
    // The whole array goes to the store in one call, so the checks of the single entries and the
    // resulting message are the store's.
    return relay(store_.classes.batch_update_students(*body));
}

ClassAnswer ClassApi::delete_student(const http::Session& session, const std::string& id) {
    if (auto refused = require_admin(session, "权限不足，只有管理员可以删除学生")) return *refused;
    return relay(store_.classes.delete_student(id));
}

}  // namespace tv::classes
