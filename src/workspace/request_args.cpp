/*
 * Turns the session, query and JSON body of a request into typed arguments. BodyReader keeps one
 * flag: the first wrong type clears it, and later reads then yield their empty value or fallback.
 * A caller can therefore read its fields in a row and test ok() once, after the last read and
 * before acting. The reader only points at the body, which must outlive it.
 */
#include "workspace/request_args.hpp"

#include "data_manager/login_state.hpp"

namespace tv::workspace {

std::optional<Requester> requester_of(const http::Request& req, data::AccountStore& accounts) {
    auto teacher = data::get_current_teacher(&req.session());
    if (!teacher) return std::nullopt;
    return Requester{*teacher, data::is_admin(&req.session(), accounts)};
}

TargetTeacher query_teacher(const http::Request& req) {
    return req.query("teacher");
}

BodyReader::BodyReader(const Json* body) : body_(body), ok_(body != nullptr && body->is_object()) {}

// A missing key and an explicit null look alike here; teacher() and raw() need the difference and
// check the body themselves.
const Json* BodyReader::find(std::string_view key) const {
    if (!ok_) return nullptr;
    const auto it = body_->find(std::string(key));
    if (it == body_->end() || it->is_null()) return nullptr;
    return &*it;
}

std::string BodyReader::text(std::string_view key, std::string_view fallback) {
    auto v = optional_text(key);
    return v ? std::move(*v) : std::string(fallback);
}

std::optional<std::string> BodyReader::optional_text(std::string_view key) {
    const Json* v = find(key);
    if (!v) return std::nullopt;
    if (!v->is_string()) {
        ok_ = false;
        return std::nullopt;
    }
    return v->get<std::string>();
}

TargetTeacher BodyReader::teacher() {
    if (!ok_ || !body_->contains("teacher")) return std::nullopt;
    auto v = optional_text("teacher");
    // A wrong type such as 5 also ends as "", so the result counts only while ok() holds.
    return v ? std::move(*v) : std::string();
}

std::vector<std::string> BodyReader::text_list(std::string_view key) {
    std::vector<std::string> out;
    const Json* v = find(key);
    if (!v) return out;
    if (!v->is_array()) {
        ok_ = false;
        return out;
    }
    for (const auto& item : *v) {
        // One wrong item voids the list: ["a", 5] gives an empty list and a malformed body, not
        // ["a"].
        if (!item.is_string()) {
            ok_ = false;
            return {};
        }
        out.push_back(item.get<std::string>());
    }
    return out;
}

bool BodyReader::truthy(std::string_view key) const {
    return ok_ && json::truthy_at(*body_, key);
}

std::optional<Json> BodyReader::raw(std::string_view key) const {
    if (!ok_) return std::nullopt;
    const auto it = body_->find(std::string(key));
    if (it == body_->end()) return std::nullopt;
    return *it;
}

}  // namespace tv::workspace
