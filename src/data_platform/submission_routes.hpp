#pragma once
// /api/submit, /api/submissions and /api/submissions/delete.
#include <variant>
#include "data_manager/accounts.hpp"
#include "data_platform/submission_store.hpp"

#include "http/app.hpp"

namespace tv::data_platform {

void register_submission_routes(http::App& app, SubmissionStore& store,
                                data::AccountStore& accounts);

// Reads a submission from a multipart form with files, or else from a JSON body. A
// Reply on failure.
std::variant<Submission, Reply> read_submission(const http::Request& req);

}  // namespace tv::data_platform
