#pragma once
// POST /api/ai/generate-task-questions: the questions of a published page are read with the
// local parsers and stored in its task folder's meta file (`questions`, `options`), where the
// teacher's result views find them. Nothing is created when the page is missing or cannot
// be read or parsed.
#include "ai_services/ai_service.hpp"
#include "ai_services/page_generation.hpp"
#include "data_manager/task_meta.hpp"

namespace tv::ai_services {

// {success, message "题目生成成功", data: the whole meta object}. Never throws.
Reply generate_task_questions(AiService& ai, data::TaskMetaStore& metas, const Caller& caller,
                              const Json* body);

}  // namespace tv::ai_services
