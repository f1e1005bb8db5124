#pragma once
// The AI routes:
//   GET  /api/ai/config                      {success, config}; keys masked, administrators
//                                            see the whole record, others the image models
//   POST /api/ai/config                      administrators: {success, message "配置已保存"}
//   GET  /api/site-setup                     {success, site_setup}
//   POST /api/ai/generate-page               {success, fileUrl, message}
//   POST /api/ai/generate-page-from-folder   {success, filename, fileUrl, message}
//   POST /api/ai/generate-image              {success, imageUrl, message}
//   POST /api/ai/generate-video              {success, folder, fileUrl, message}
//   POST /api/ai/generate-task-questions     {success, message, data: the folder's meta}
//   GET  /api/interactive-templates          logged in: {success, templates}
//   GET  /api/ai/progress/<request_id>       the session teacher's generation that was sent
//                                            with this `requestId`: {success, status
//                                            ("running", "done" or "failed"), chars (characters
//                                            received), elapsed (seconds, one decimal), preview
//                                            (the last 2000 characters received)}, plus fileUrl
//                                            and filename once done, or message once failed;
//                                            404 for an id this teacher has not used (or that
//                                            has expired, 30 minutes after the end); 401 without
//                                            login.
// The generation routes run on the long-call pool: they wait minutes for the model.
#include "ai_services/ai_service.hpp"
#include "data_manager/data_store.hpp"
#include "http/app.hpp"

namespace tv::ai_services {

void register_ai_routes(http::App& app, data::DataStore& store, AiService& ai);

}  // namespace tv::ai_services
