/*
 * Builds a lookup from user name to display name out of the account list, then stamps the matching
 * name onto each record in place.
 */
#include "data_manager/teacher_names.hpp"

#include <map>

#include "common/text.hpp"

namespace tv::data {

void add_teacher_names(AccountStore& accounts, Json& records) {
    if (!records.is_array()) return;
    Result<Json> teachers = accounts.get_all_teachers();
    if (!teachers.ok() || !teachers.value().is_array()) return;
    std::map<std::string, std::string, std::less<>> names;
    for (const Json& t : teachers.value()) {
        if (!t.is_object()) continue;
        const std::string username = json::string_or(t, "username");
        const std::string name = text::trim(json::string_or(t, "name"));
        // A name of blanks only is trimmed to nothing and replaced by the user name. emplace keeps
        // the first entry if a user name occurs twice.
        names.emplace(username, name.empty() ? username : name);
    }
    for (Json& record : records) {
        if (!record.is_object()) continue;
        const auto found = names.find(json::string_or(record, "teacher"));
        if (found != names.end()) record["teacherName"] = found->second;
    }
}

}  // namespace tv::data
