/*
 * Connects the submission endpoints to a SubmissionStore. A POST is first read into a Submission,
 * from a form when files came and otherwise from JSON; reading gives either that or a Reply that
 * is sent at once. Both readers lift out the identity fields and put the others in rest. Handlers
 * hold references to the store and the accounts, so both must outlive the app.
 */
#include "data_platform/submission_routes.hpp"

#include "common/json_limits.hpp"
#include "common/text.hpp"
#include "data_manager/login_state.hpp"

namespace tv::data_platform {
namespace {

// The JSON body counts only when neither serialised form is set. A shared text is passed on by
// pointer, so a kept listing is not copied here.
http::Response send(Reply r) {
    if (r.raw.empty() && !r.shared) return http::Response::json(r.body, r.status);
    http::Response resp;
    resp.status = r.status;
    resp.body = std::move(r.raw);
    resp.shared_body = std::move(r.shared);
    resp.headers.set("Content-Type", "application/json");
    return resp;
}

// Both readers keep these keys out of rest, since the Submission carries them in fields of its
// own.
bool is_identity_key(const std::string& key) {
    return key == "teacher" || key == "activity_id" || key == "task" || key == "student_id";
}

// `activity_id`, or `task` when that is empty.
Json activity_of(const Json& object) {
    Json a = object.value("activity_id", Json());
    if (json::truthy(a)) return a;
    return object.value("task", Json());
}

std::variant<Submission, Reply> from_form(const http::Request& req) {
    Submission s;
    // An empty form field becomes null, the same as an absent one, so the fallbacks below treat
    // both alike.
    const auto field = [&](const char* name) -> Json {
        auto v = req.form(name);
        return v && !v->empty() ? Json(*v) : Json();
    };
    s.teacher = field("teacher");
    s.activity_id = field("activity_id");
    if (!json::truthy(s.activity_id)) s.activity_id = field("task");
    s.student_id = field("student_id");

    if (auto data = req.form("data"); data && !data->empty()) {
        // The nesting is measured on the raw text, before the parser gets to work on it.
        if (json::nested_deeper_than(*data))
            return failure(400, std::string(json::kTooDeepMessage));
        auto parsed = json::try_parse(*data);
        if (!parsed) return failure(400, "data 字段 JSON 解析失败");
        if (!parsed->is_object()) return failure(500, "服务器错误: data 字段必须是JSON对象");
        // Form fields win and data only fills the gaps: with task=hw1 in the form and activity_id
        // "hw2" in data, the submission is for hw1.
        if (!json::truthy(s.teacher)) s.teacher = parsed->value("teacher", Json());
        if (!json::truthy(s.activity_id)) s.activity_id = activity_of(*parsed);
        if (!json::truthy(s.student_id)) s.student_id = parsed->value("student_id", Json());
        for (auto& [key, value] : parsed->items())
            if (!is_identity_key(key)) s.rest[key] = value;
    }
    for (const auto* part : req.files("files")) {
        // Browsers send a file part without a name when nothing was chosen; it is not an upload.
        if (part->filename.empty()) continue;
        // The upload's data is a view into the request, so the Submission must not outlive req.
        s.uploads.push_back({part->filename, part->data});
    }
    return s;
}

std::variant<Submission, Reply> from_json(const http::Request& req) {
    const Json* body = req.json_any();
    if (!body) return failure(500, "服务器错误: 请求数据不是有效的JSON");
    if (!json::truthy(*body)) return failure(400, "无效的 JSON 数据");
    if (!body->is_object()) return failure(500, "服务器错误: 请求数据必须是JSON对象");
    Submission s;
    s.teacher = body->value("teacher", Json());
    s.activity_id = activity_of(*body);
    s.student_id = body->value("student_id", Json());
    for (auto& [key, value] : body->items())
        if (!is_identity_key(key)) s.rest[key] = value;
    return s;
}

}  // namespace

std::variant<Submission, Reply> read_submission(const http::Request& req) {
    // A cut-off or malformed form stores nothing.
    if (!req.form_ok()) return failure(500, "服务器错误: 表单数据不完整");
    if (!req.files().empty()) return from_form(req);
    return from_json(req);
}

void register_submission_routes(http::App& app, SubmissionStore& store,
                                data::AccountStore& accounts) {
    // A submission is a parse and a few short file system calls: it runs on the I/O thread,
    // which saves two hand-overs between threads. Uploads, which may be large, go to the
    // workers.
    constexpr std::size_t kInlineBody = 64 * 1024;
    app.post("/api/submit",
             [&store](http::Request& req) {
                 auto read = read_submission(req);
                 if (auto* refused = std::get_if<Reply>(&read)) return send(std::move(*refused));
                 return send(store.submit(std::get<Submission>(read)));
             },
             {.inline_io = true, .inline_io_max_body = kInlineBody});

    app.get("/api/submissions", [&store](http::Request& req) {
        ListQuery q;
        q.teacher = req.query_or("teacher");
        // The session's teacher stands in only when the parameter is absent or empty; with
        // neither, the store answers 400.
        if (q.teacher.empty()) q.teacher = data::get_current_teacher(&req.session()).value_or("");
        q.activity_id = req.query("activity_id");
        q.student_id = req.query("student_id");
        q.limit = text::parse_int_or(req.query_or("limit"), 100);
        q.offset = text::parse_int_or(req.query_or("offset"), 0);
        return send(store.list(q));
    });

    app.post("/api/submissions/delete", [&store, &accounts](http::Request& req) {
        auto teacher = data::get_current_teacher(&req.session());
        // Admin rights are looked up only for a logged-in teacher; without one, remove() answers
        // 401 before looking at anything else.
        const bool admin = teacher && data::is_admin(&req.session(), accounts);
        return send(store.remove(teacher, admin, req.json_any()));
    });
}

}  // namespace tv::data_platform
