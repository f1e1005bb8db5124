#pragma once
// /api/public/folders, /api/public/folder-content (no login), /api/teacher/shared-folders and
// /api/teacher/activities (a logged-in teacher).
#include "data_manager/data_store.hpp"
#include "http/app.hpp"
#include "workspace/public_folders.hpp"

namespace tv::workspace {

void register_public_folder_routes(http::App& app, const PublicFolders& folders,
                                   data::DataStore& store);

}  // namespace tv::workspace
