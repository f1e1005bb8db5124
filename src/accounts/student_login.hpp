#pragma once
// Private-student login, the student's own password change, the guest entry and the public
// task list, as rules over the data store and the request's session.
#include <string>

#include "accounts/student_login_guard.hpp"
#include "accounts/teacher_login.hpp"
#include "data_manager/data_store.hpp"
#include "http/session.hpp"

namespace tv::accounts {

inline constexpr const char* kTooManyFailures = "登录失败次数过多，请15分钟后再试";

class StudentLogin {
  public:
    StudentLogin(data::DataStore& store, StudentLoginGuard& guard);

    // body: the parsed request body, or null when it was not JSON.
    Answer login(const std::string& address, const Json* body, http::Session& session);
    // The logged-in student replaces their password (oldPassword, newPassword).
    Answer change_password(const std::string& address, const Json* body, http::Session& session);
    // Both answer the public tasks of every teacher and leave the session alone.
    Answer guest();
    Answer public_tasks();

  private:
    Answer login_checked(const std::string& address, const Json& body, http::Session& session);
    // The teacher record named by a phone number or user name (file order), or null.
    Json find_teacher(const std::string& phone_or_name);
    // The first record with that id whose password verifies, or null.
    Json find_student(const std::string& teacher, const Json& id, const std::string& password);

    data::DataStore& store_;
    StudentLoginGuard& guard_;
};

}  // namespace tv::accounts
