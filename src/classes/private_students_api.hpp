#pragma once
// The teacher's API over their own private students: list, add, batch add, update, delete,
// batch delete and password reset. Passwords are stored as salted hashes and never answered.
#include <optional>
#include <string>

#include "common/json.hpp"
#include "data_manager/data_store.hpp"
#include "workspace/answer.hpp"

namespace tv::classes {

// More rows than this in one batch are refused: each distinct password costs a slow hash.
inline constexpr std::size_t kMaxBatch = 500;

class PrivateStudentsApi {
  public:
    // The classes API has an Answer of its own in this namespace.
    using Answer = workspace::Answer;

    explicit PrivateStudentsApi(data::DataStore& store);

    // teacher: the session's teacher, nullopt when nobody is logged in. body: the parsed
    // request body, or null when it was not JSON.
    // The school's initial password, which a student without one of their own logs in with:
    // a setting every teacher may know, shown so it can be handed to the students.
    workspace::Answer initial_password(const std::optional<std::string>& teacher) const;
    workspace::Answer list(const std::optional<std::string>& teacher) const;
    workspace::Answer add(const std::optional<std::string>& teacher, const Json* body);
    workspace::Answer batch_add(const std::optional<std::string>& teacher, const Json* body);
    workspace::Answer update(const std::optional<std::string>& teacher, const std::string& id,
                             const Json* body);
    workspace::Answer remove(const std::optional<std::string>& teacher, const std::string& id);
    workspace::Answer batch_delete(const std::optional<std::string>& teacher, const Json* body);
    workspace::Answer reset_password(const std::optional<std::string>& teacher, const Json* body);

  private:
    // The password a request gives (a string, or a number's text), else the default one.
    std::string password_or_default(const Json& body) const;
    void end_sessions(const std::string& teacher, const Json& ids);

    data::DataStore& store_;
};

// The record without its password.
Json public_view(const Json& record);

}  // namespace tv::classes
