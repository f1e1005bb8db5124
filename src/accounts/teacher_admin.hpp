#pragma once
// Teacher administration: an administrator lists, creates, changes and deletes teacher
// accounts. Rules over the data store; each answer is a status and a body for the route.
#include <string>

#include "accounts/answer.hpp"
#include "common/json.hpp"
#include "common/paths.hpp"
#include "data_manager/data_store.hpp"
#include "http/session.hpp"

namespace tv::accounts {

class TeacherAdmin {
  public:
    TeacherAdmin(data::DataStore& store, Paths paths) : store_(store), paths_(std::move(paths)) {}

    Answer list(const http::Session& session);
    // body: the parsed request body, or null when it was not JSON.
    Answer create(const http::Session& session, const Json* body);
    Answer update(const http::Session& session, const std::string& username, const Json* body);
    Answer remove(const http::Session& session, const std::string& username);
    // A fresh task-data key for the teacher, replacing the old one (see user_key.hpp).
    Answer replace_user_key(const http::Session& session, const std::string& username);

  private:
    Answer update_checked(const std::string& username, const Json& body);

    data::DataStore& store_;
    Paths paths_;
};

}  // namespace tv::accounts
