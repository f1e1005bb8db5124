#pragma once
// "AI 分析" of the data viewer: an activity's answers (the same text an outside AI chat gets
// from /alldata) go to the configured text model, whose report streams into the page through
// the generation progress; the teacher may then keep the report as a page of the activity.
#include "ai_services/ai_service.hpp"
#include "data_platform/task_data.hpp"

namespace tv::data_platform {

// POST /api/ai/analyze-task {activity_id, teacher?, requestId?}: {success, html, message}.
Reply analyze_task(ai_services::AiService& ai, TaskData& tasks, const SessionTeacher& who,
                   const Json* body);
// POST /api/ai/save-analysis {activity_id, teacher?, html}: {success, filename, fileUrl,
// message}; the report lands in the activity's folder under a new name.
Reply save_analysis(ai_services::AiService& ai, const SessionTeacher& who, const Json* body);

}  // namespace tv::data_platform
