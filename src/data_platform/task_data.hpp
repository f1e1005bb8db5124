#pragma once
// A teacher's tasks (the folders directly in their courseware folder): the list, one
// folder's meta read and merge, the delete; and the read-only access to a task's submission
// records through the teacher's user key, as JSON or as one text for an outside AI chat.
#include <optional>
#include <string>

#include "common/json.hpp"
#include "common/paths.hpp"
#include "data_manager/data_store.hpp"
#include "data_platform/submission_store.hpp"

namespace tv::data_platform {

// The logged-in teacher of a request: nullopt when nobody is logged in.
struct SessionTeacher {
    std::optional<std::string> username;
    bool is_admin = false;
};

class TaskData {
  public:
    TaskData(Paths paths, data::DataStore& store, SubmissionStore& submissions);

    // /api/data/<key>/<task>/all
    Reply records_by_key(const std::string& key, const std::string& task);
    // /api/data/<key>/<task>/alldata: the text, or the refusal.
    std::variant<std::string, Reply> text_by_key(const std::string& key, const std::string& task);
    // The same text for a teacher's own task (the "AI 分析" of the data viewer), or the
    // refusal.
    std::variant<std::string, Reply> text_of(const std::string& teacher, const std::string& task);
    // /api/deepseek-info?user_key=
    Reply deepseek_info(const std::optional<std::string>& key);

    // The session teacher's own user key ("" when the account has none), for the page that
    // hands task data to an outside tool.
    Reply own_user_key(const SessionTeacher& who);
    Reply list_tasks(const SessionTeacher& who);
    Reply read_meta(const SessionTeacher& who, const std::optional<std::string>& target,
                    const std::string& task_path);
    Reply update_meta(const SessionTeacher& who, const std::optional<std::string>& target,
                      const std::string& task_path, const Json* body);
    Reply delete_task(const SessionTeacher& who, const std::string& task_name);

  private:
    // The records of the key's teacher's task, or the refusal.
    std::variant<Json, Reply> read_records(const std::string& key, const std::string& task);
    std::variant<Json, Reply> records_of(const std::string& teacher, const std::string& task);

    Paths paths_;
    data::DataStore& store_;
    SubmissionStore& submissions_;
};

// The folders no task delete may remove: they hold every task's answers and files.
bool is_protected_task_folder(const std::string& name);

}  // namespace tv::data_platform
