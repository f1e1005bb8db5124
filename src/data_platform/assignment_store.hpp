#pragma once
// A teacher's assignments: records in the teacher's data (its `assignments` list), listed,
// read, created, changed and deleted. Every change runs under that teacher's change lock, so
// two changes at once never lose each other.
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "data_manager/teacher_data_cache.hpp"
#include "data_platform/submission_store.hpp"

namespace tv::data_platform {

class AssignmentStore {
  public:
    explicit AssignmentStore(data::TeacherDataCache& teachers) : teachers_(teachers) {}

    Reply list(const std::string& teacher) const;
    Reply get(const std::string& teacher, std::string_view id) const;
    // body: a JSON object (the caller refuses anything else).
    Reply create(const std::string& teacher, const Json& body) const;
    Reply update(const std::string& teacher, std::string_view id, const Json& body) const;
    Reply remove(const std::string& teacher, std::string_view id) const;
    bool exists(const std::string& teacher, std::string_view id) const;

  private:
    Json assignments_of(const std::string& teacher) const;

    data::TeacherDataCache& teachers_;
};

}  // namespace tv::data_platform
