#pragma once
// What every workspace route shares: 401 without a logged-in teacher, a failure answered 500
// instead of escaping, and JSON bodies read field by field (a wrong type is answered 400).
#include <functional>
#include <optional>

#include "data_manager/data_store.hpp"
#include "http/app.hpp"
#include "workspace/answer.hpp"
#include "workspace/request_args.hpp"

namespace tv::workspace {

http::Response to_response(Answer answer);

using Operation = std::function<Answer(const Requester&, http::Request&)>;
http::Handler guarded(data::DataStore& store, Operation op);

// nullopt from the operation, or a field of the wrong type, is answered 400.
// A route that may change folders or meta files: the flag index is told after it ran.
class FlagIndex;
http::Handler invalidating(FlagIndex* index, http::Handler handler);

// A route open to everybody (no login): a failure is answered 500 instead of escaping.
http::Handler unguarded(std::function<Answer(http::Request&)> op);

using BodyOperation = std::function<std::optional<Answer>(const Requester&, BodyReader&)>;
http::Handler with_body(data::DataStore& store, BodyOperation op);

}  // namespace tv::workspace
