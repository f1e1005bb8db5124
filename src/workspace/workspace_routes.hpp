#pragma once
// The teacher's file manager routes under /api/teacher/.
#include "common/paths.hpp"
#include "data_manager/data_store.hpp"
#include "http/app.hpp"
#include "workspace/file_manager.hpp"

namespace tv::workspace {

class FlagIndex;

// index: told about every change the routes make (null: nothing to tell).
void register_workspace_routes(http::App& app, const Paths& paths, data::DataStore& store,
                               ExtractLimits limits = {}, FlagIndex* index = nullptr);

}  // namespace tv::workspace
