#pragma once
// The "AI 分析" routes of the data viewer (both on the long-call pool where the model is
// asked):
//   POST /api/ai/analyze-task   {activity_id, teacher?, requestId?} -> {success, html, message};
//                               progress on /api/ai/progress/<requestId>
//   POST /api/ai/save-analysis  {activity_id, teacher?, html} -> {success, filename, fileUrl,
//                               message}
#include "ai_services/ai_service.hpp"
#include "data_manager/accounts.hpp"
#include "data_platform/task_data.hpp"
#include "http/app.hpp"

namespace tv::data_platform {

void register_analysis_routes(http::App& app, TaskData& tasks, data::AccountStore& accounts,
                              ai_services::AiService& ai);

}  // namespace tv::data_platform
