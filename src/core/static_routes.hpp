#pragma once
// The GET routes that serve files: the shipped pages, the data folder's public files,
// uploads, the courseware tree, assignment files and template attachments.
#include "common/paths.hpp"
#include "data_manager/data_store.hpp"
#include "http/app.hpp"

namespace tv::core {

void register_static_routes(http::App& app, const Paths& paths, data::DataStore& store);

}  // namespace tv::core
