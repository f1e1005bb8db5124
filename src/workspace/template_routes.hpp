#pragma once
// The template lists (/api/page-templates, /api/prompt-templates, /api/assignment-templates)
// and the activity maintenance routes (/api/teacher/update-activity-id,
// /api/teacher/copy-page-adapt).
#include "common/paths.hpp"
#include "data_manager/data_store.hpp"
#include "http/app.hpp"

namespace tv::workspace {

void register_template_routes(http::App& app, const Paths& paths, data::DataStore& store);

}  // namespace tv::workspace
