/*
 * Keeps assignments as JSON records in the "assignments" list of a teacher's data and answers
 * requests about them with ready Replies. Reads work on a copy of the list taken from the cache.
 * Changes run inside a callback given to change_teacher_data, where the record is looked up and
 * altered in one step; the callback's outcome then decides between the success answer and the
 * failure. Both paths go through assignments_in for the list and has_id for the match.
 */
#include "data_platform/assignment_store.hpp"

#include "common/crypto.hpp"
#include "common/fs.hpp"
#include "common/time.hpp"

namespace tv::data_platform {
namespace {

constexpr const char* kNotFound = "作业不存在";
// The keys an update may change, in record order.
constexpr const char* kChangeable[] = {"title",          "description",        "gradingPrompt",
                                       "aiToolsEnabled", "autoGradingEnabled", "showAnswer",
                                       "classNames",     "questions"};

// Entries that are not objects, or whose id is not a string, match nothing and are passed over: a
// stored id of 7 does not match "7". The type test must come before get_ref, which throws on
// another type.
bool has_id(const Json& record, std::string_view id) {
    if (!record.is_object()) return false;
    const auto it = record.find("id");
    return it != record.end() && it->is_string() && it->get_ref<const std::string&>() == id;
}

// Makes the list exist: data that is not an object becomes {}, and a missing or non-array
// "assignments" becomes []. The result refers into data, so callers can edit it in place, but only
// while data lives.
Json& assignments_in(Json& data) {
    if (!data.is_object()) data = Json::object();
    Json& list = data["assignments"];
    if (!list.is_array()) list = Json::array();
    return list;
}

// An empty message or a null key leaves that member out of the body.
Reply answer(std::string_view message, const char* key, Json value) {
    Json body = Json::object();
    body["success"] = true;
    if (!message.empty()) body["message"] = std::string(message);
    if (key) body[key] = std::move(value);
    return {200, std::move(body), {}};
}

// The fallback stands in only for an absent key. An explicit null is kept, so {"showAnswer": null}
// stores null and not true.
Json value_or(const Json& body, const char* key, Json fallback) {
    const auto it = body.find(key);
    return it == body.end() ? std::move(fallback) : *it;
}

}  // namespace

Json AssignmentStore::assignments_of(const std::string& teacher) const {
    Json data = teachers_.get_teacher_data(teacher);
    // Returns a copy of the list, since data ends with this function.
    return assignments_in(data);
}

Reply AssignmentStore::list(const std::string& teacher) const {
    return answer("", "assignments", assignments_of(teacher));
}

Reply AssignmentStore::get(const std::string& teacher, std::string_view id) const {
    for (const Json& record : assignments_of(teacher))
        if (has_id(record, id)) return answer("", "assignment", record);
    return failure(404, kNotFound);
}

bool AssignmentStore::exists(const std::string& teacher, std::string_view id) const {
    // The answer holds for the moment of the copy; a later change can remove the assignment again.
    for (const Json& record : assignments_of(teacher))
        if (has_id(record, id)) return true;
    return false;
}

Reply AssignmentStore::create(const std::string& teacher, const Json& body) const {
    for (const char* field : {"title", "classNames"})
        if (!json::truthy_at(body, field)) return failure(400, std::string("缺少字段 ") + field);

    // A given id has to be a plain name; a missing or falsy one is generated.
    std::string id;
    if (json::truthy_at(body, "id")) {
        // The id names the assignment's file folder and its URLs.
        const Json& given = body.at("id");
        if (!given.is_string() || !fs::is_plain_name(given.get_ref<const std::string&>()))
            return failure(400, "作业ID无效");
        id = given.get<std::string>();
    } else {
        std::string hex = crypto::uuid4();
        // Without its dashes the UUID gives ten leading hex digits: 1b4e28ba-2fa1-... becomes
        // assignment_1b4e28ba2f. Should such a short id already exist, the check below refuses it
        // like a given one.
        std::erase(hex, '-');
        id = "assignment_" + hex.substr(0, 10);
    }
    // Read once, so createdAt and updatedAt are equal in a new record.
    const std::string now = timefmt::iso_local();
    Json record = Json::object();
    record["id"] = id;
    record["title"] = body.at("title");
    record["description"] = value_or(body, "description", "");
    record["gradingPrompt"] = value_or(body, "gradingPrompt", "");
    record["aiToolsEnabled"] = value_or(body, "aiToolsEnabled", false);
    record["autoGradingEnabled"] = value_or(body, "autoGradingEnabled", false);
    record["showAnswer"] = value_or(body, "showAnswer", true);
    record["classNames"] = body.at("classNames");
    record["questions"] = value_or(body, "questions", Json::array());
    record["createdBy"] = teacher;
    record["createdAt"] = now;
    record["updatedAt"] = now;

    bool taken = false;
    // The duplicate check and the append share one callback, so two creations with the same id
    // cannot both pass the check. The flag carries the outcome out of the callback.
    teachers_.change_teacher_data(teacher, [&](Json& data) {
        Json& list = assignments_in(data);
        for (const Json& existing : list)
            if (has_id(existing, id)) {
                taken = true;
                return false;
            }
        // Copied, not moved, because the record is still needed for the answer.
        list.push_back(record);
        return true;
    });
    if (taken) return failure(400, "作业ID已存在");
    return answer("作业创建成功", "assignment", std::move(record));
}

Reply AssignmentStore::update(const std::string& teacher, std::string_view id,
                              const Json& body) const {
    // Stays null unless a record matched; a matched record is an object, so null reliably means
    // not found.
    Json changed;
    teachers_.change_teacher_data(teacher, [&](Json& data) {
        for (Json& record : assignments_in(data)) {
            if (!has_id(record, id)) continue;
            // Keys outside the list are ignored and absent ones keep their value: {"title": "B",
            // "id": "x"} changes the title but not the id. updatedAt moves even if no listed key
            // was sent.
            for (const char* key : kChangeable)
                if (const auto it = body.find(key); it != body.end()) record[key] = *it;
            record["updatedAt"] = timefmt::iso_local();
            // Copied inside the callback, so the answer shows the record as this change left it.
            changed = record;
            return true;
        }
        return false;
    });
    if (changed.is_null()) return failure(404, kNotFound);
    return answer("作业更新成功", "assignment", std::move(changed));
}

Reply AssignmentStore::remove(const std::string& teacher, std::string_view id) const {
    const bool removed = teachers_.change_teacher_data(teacher, [&](Json& data) {
        Json& list = assignments_in(data);
        Json kept = Json::array();
        for (const Json& record : list)
            if (!has_id(record, id)) kept.push_back(record);
        // Equal sizes mean nothing matched, also for an empty list, and lead to the 404. With
        // three records and one match, kept has two and replaces the list.
        if (kept.size() == list.size()) return false;
        list = std::move(kept);
        return true;
    });
    if (!removed) return failure(404, kNotFound);
    return answer("作业删除成功", nullptr, nullptr);
}

}  // namespace tv::data_platform
