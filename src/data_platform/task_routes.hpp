#pragma once
// /api/teacher/tasks (list, meta read and update, delete), /api/data/<key>/<task>/all and
// /alldata, and /api/deepseek-info.
#include "data_manager/accounts.hpp"
#include "data_platform/task_data.hpp"
#include "http/app.hpp"

namespace tv::workspace {
class FlagIndex;
}
namespace tv::data_platform {

// index: told when a task's meta changes or a task goes (null: nothing to tell).
void register_task_routes(http::App& app, TaskData& tasks, data::AccountStore& accounts,
                          workspace::FlagIndex* index = nullptr);

}  // namespace tv::data_platform
