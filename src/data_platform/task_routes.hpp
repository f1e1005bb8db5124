#pragma once
// /api/teacher/tasks (list, meta read and update, delete), /api/data/<key>/<task>/all and
// /alldata, and /api/deepseek-info.
#include "data_manager/accounts.hpp"
#include "data_platform/task_data.hpp"
#include "http/app.hpp"

namespace tv::data_platform {

void register_task_routes(http::App& app, TaskData& tasks, data::AccountStore& accounts);

}  // namespace tv::data_platform
