/*
 * Keeps the shared page templates: administrators create, change and remove them, and any list of
 * the shared data can be read by its key. The three changing methods check for admin rights first
 * and then edit the list inside a change_list() callback, whose result says whether something
 * changed. Records are found by their "id" text. Replies to create and update carry the full
 * record, so a client need not read the list again.
 */
#include "workspace/page_templates.hpp"

#include "common/crypto.hpp"
#include "common/time.hpp"

namespace tv::workspace {
namespace {

constexpr const char* kPageTemplates = "pageTemplates";
constexpr const char* kDefaultDifficulty = "中等";
constexpr const char* kDefaultCategory = "regular";

Json template_answer(std::string_view message, Json record) {
    Json body = Json::object();
    body["success"] = true;
    body["message"] = std::string(message);
    body["template"] = std::move(record);
    return body;
}

// A record that is not an object, or whose id is missing or not text, matches nothing. Such
// records are therefore passed over by update() and kept by remove().
bool has_id(const Json& record, std::string_view id) {
    if (!record.is_object()) return false;
    const auto it = record.find("id");
    return it != record.end() && it->is_string() && it->get_ref<const std::string&>() == id;
}

}  // namespace

Answer PageTemplates::list(std::string_view list_key) const {
    const Json data = shared_.get_shared_data();
    Json body = Json::object();
    body["success"] = true;
    const std::string key(list_key);
    // A missing key gives an empty array instead of an error, but a value that is present is
    // returned whatever its type.
    body[key] = data.is_object() && data.contains(key) ? data[key] : Json::array();
    return Answer::ok(std::move(body));
}

Answer PageTemplates::create(const Requester& who, const PageTemplateFields& fields) const {
    if (!who.is_admin) return Answer::refuse(403, "权限不足，仅管理员可创建模板");
    if (!fields.name || fields.name->empty()) return Answer::refuse(400, "缺少字段 name");
    if (!fields.content || fields.content->empty()) return Answer::refuse(400, "缺少字段 content");

    const std::string now = timefmt::iso_local();
    Json record = Json::object();
    // The first 8 characters of the uuid are the handle by which update() and remove() find the
    // record later.
    record["id"] = crypto::uuid4().substr(0, 8);
    record["name"] = *fields.name;
    record["description"] = fields.description.value_or("");
    record["subject"] = fields.subject.value_or("");
    record["difficulty"] = fields.difficulty.value_or(kDefaultDifficulty);
    record["category"] = fields.category.value_or(kDefaultCategory);
    record["content"] = *fields.content;
    record["creator"] = who.username;
    record["createdAt"] = now;
    record["updatedAt"] = now;
    shared_.change_list(kPageTemplates, [&](Json& list) {
        // The first template, or a value of another type under this key, starts a fresh array,
        // since push_back needs one.
        if (!list.is_array()) list = Json::array();
        // Copied, not moved, because the reply below still needs the record.
        list.push_back(record);
        return true;
    });
    return Answer::ok(template_answer("模板创建成功", std::move(record)));
}

Answer PageTemplates::update(const Requester& who, std::string_view id,
                             const PageTemplateFields& fields) const {
    if (!who.is_admin) return Answer::refuse(403, "权限不足");
    // Stays null unless the callback finds the id, which is how the 404 below is told apart from a
    // successful change.
    Json changed;
    shared_.change_list(kPageTemplates, [&](Json& list) {
        if (!list.is_array()) return false;
        for (Json& record : list) {
            if (!has_id(record, id)) continue;
            // A given value is written even when it is empty, and an absent one leaves the field
            // alone. Only fields with a fallback are filled in when the record lacks them: a
            // record without "difficulty" gets the default on an update that changes nothing but
            // its name.
            const auto take = [&](const char* key, const std::optional<std::string>& value,
                                  const char* fallback) {
                if (value)
                    record[key] = *value;
                else if (fallback && !record.contains(key))
                    record[key] = fallback;
            };
            take("name", fields.name, nullptr);
            take("description", fields.description, nullptr);
            take("subject", fields.subject, nullptr);
            take("content", fields.content, nullptr);
            take("difficulty", fields.difficulty, kDefaultDifficulty);
            take("category", fields.category, kDefaultCategory);
            record["updatedAt"] = timefmt::iso_local();
            // Copied inside the callback, after "updatedAt" is set, so the reply shows the record
            // exactly as it stands in the list.
            changed = record;
            return true;
        }
        return false;
    });
    if (changed.is_null()) return Answer::refuse(404, "模板不存在");
    return Answer::ok(template_answer("模板更新成功", std::move(changed)));
}

Answer PageTemplates::remove(const Requester& who, std::string_view id) const {
    if (!who.is_admin) return Answer::refuse(403, "权限不足");
    const bool removed = shared_.change_list(kPageTemplates, [&](Json& list) {
        if (!list.is_array()) return false;
        Json kept = Json::array();
        for (Json& record : list)
            if (!has_id(record, id)) kept.push_back(std::move(record));
        // Moving records out does not shrink the old array, so the sizes can still be compared:
        // with 3 records and one match, kept has 2 and the list still 3. Equal sizes mean that no
        // id matched.
        if (kept.size() == list.size()) return false;
        list = std::move(kept);
        return true;
    });
    if (!removed) return Answer::refuse(404, "模板不存在");
    return Answer::done("模板删除成功");
}

}  // namespace tv::workspace
