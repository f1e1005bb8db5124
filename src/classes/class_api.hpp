#pragma once
// The classes and students API as rules over the store: who may do what, the shape of the
// bodies, and the shape of the answers. Each answer is a status and a body for the route.
#include <string>

#include "common/json.hpp"
#include "data_manager/data_store.hpp"
#include "http/session.hpp"

namespace tv::classes {

// Named apart from the workspace answer that the private students' API uses in this namespace.
struct ClassAnswer {
    int status = 200;
    Json body;
};

// Largest list of class names one batch delete takes (each is its own store change).
inline constexpr std::size_t kMaxClassBatch = 200;

// Classes as answers show them: `subjectTeachers` always an array, "未设置" for a missing
// head teacher, and an `id` "class_N" unique within the list for a class without one.
Json classes_for_answer(const Json& classes);

class ClassApi {
  public:
    explicit ClassApi(data::DataStore& store) : store_(store) {}

    ClassAnswer list_classes(const http::Session& session);
    ClassAnswer create_class(const http::Session& session, const Json* body);
    ClassAnswer update_class(const http::Session& session, const std::string& name,
                             const Json* body);
    ClassAnswer delete_class(const http::Session& session, const std::string& name);
    ClassAnswer batch_delete_classes(const http::Session& session, const Json* body);

    ClassAnswer list_students(const http::Session& session);
    ClassAnswer add_student(const http::Session& session, const Json* body);
    ClassAnswer batch_add_students(const http::Session& session, const Json* body);
    ClassAnswer delete_student(const http::Session& session, const std::string& id);

  private:
    // nullopt when the session's teacher is an administrator; else the 401 or the 403 with
    // that message.
    std::optional<ClassAnswer> require_admin(const http::Session& session, const char* refusal);

    data::DataStore& store_;
};

}  // namespace tv::classes
