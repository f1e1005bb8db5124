#pragma once
// GET /api/upload-limit: the largest file upload the listeners accept (TV_MAX_BODY_BYTES), so
// the workspace can name the limit's value when it refuses a file, and refuse it before
// sending a gigabyte that would only be turned away.
#include <atomic>
#include <cstdint>

#include "http/app.hpp"

namespace tv::core {

void register_upload_limit_route(http::App& app, const std::atomic<std::uint64_t>& max_bytes);

}  // namespace tv::core
