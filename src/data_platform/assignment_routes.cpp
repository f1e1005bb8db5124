/*
 * Registers the HTTP handlers below /api/assignments and turns the results of the store and the
 * file layer into JSON responses. A request first passes through for_teacher, which takes the
 * teacher from the session and hands that name and the request to the route's own operation; the
 * Reply it returns goes out through send. The record routes hand over to an AssignmentStore. The
 * file routes ask that same store whether the assignment exists before they turn to
 * AssignmentFiles.
 */
#include "data_platform/assignment_routes.hpp"

#include <exception>
#include <functional>
#include <memory>

#include "data_manager/login_state.hpp"
#include "data_platform/assignment_files.hpp"
#include "data_platform/assignment_store.hpp"

namespace tv::data_platform {
namespace {

// Only the body and the status go into the response; a Reply's third member is not used here.
http::Response send(Reply r) {
    return http::Response::json(r.body, r.status);
}

using TeacherOperation = std::function<Reply(const std::string& teacher, http::Request&)>;

// 401 without a session teacher; a failure is answered 500, never escapes.
http::Handler for_teacher(TeacherOperation op) {
    // The operation is moved into the handler, so it lives as long as the registered route. The
    // try also covers the session lookup, not just the operation.
    return [op = std::move(op)](http::Request& req) {
        try {
            const auto teacher = data::get_current_teacher(&req.session());
            if (!teacher) return send(failure(401, "未登录"));
            return send(op(*teacher, req));
        } catch (const std::exception& e) {
            return send(failure(500, std::string("服务器错误: ") + e.what()));
        }
    };
}

// The JSON object body, or the 500 answer for anything else.
const Json* object_body(const http::Request& req) {
    // A null from json_any and a body of another type, such as [1, 2], both come back as null, so
    // callers need a single test before they dereference.
    const Json* body = req.json_any();
    return body && body->is_object() ? body : nullptr;
}
Reply not_an_object() {
    return failure(500, "服务器错误: 请求数据必须是JSON对象");
}

// The kinds of file a teacher attaches to an assignment.
bool teacher_file_type(const std::string& type) {
    // Other kinds, student_attachments among them, get a 400 from the upload and delete routes and
    // never get as far as AssignmentFiles.
    return type == "attachments" || type == "questions";
}

}  // namespace

void register_assignment_routes(http::App& app, const Paths& paths,
                                data::TeacherDataCache& teachers) {
    // The handlers run after this function has returned, so they capture shared_ptr copies. The
    // store holds teachers by reference, so that cache must outlive the handlers, while
    // AssignmentFiles keeps its own copy of paths.
    auto store = std::make_shared<const AssignmentStore>(teachers);
    auto files = std::make_shared<const AssignmentFiles>(paths);
    // The name in angle brackets is the key the handlers look up in req.params; the two must stay
    // the same.
    const std::string one = "/api/assignments/<assignment_id>";

    app.get("/api/assignments",
            for_teacher([store](const std::string& t, http::Request&) { return store->list(t); }));
    app.get(one, for_teacher([store](const std::string& t, http::Request& req) {
                return store->get(t, req.params.at("assignment_id"));
            }));
    app.post("/api/assignments", for_teacher([store](const std::string& t, http::Request& req) {
                 const Json* body = object_body(req);
                 return body ? store->create(t, *body) : not_an_object();
             }));
    app.route({"PUT"}, one, for_teacher([store](const std::string& t, http::Request& req) {
                  const Json* body = object_body(req);
                  return body ? store->update(t, req.params.at("assignment_id"), *body)
                              : not_an_object();
              }));
    app.route({"DELETE"}, one, for_teacher([store](const std::string& t, http::Request& req) {
                  return store->remove(t, req.params.at("assignment_id"));
              }));

    // The teacher's files of an assignment: attachments and question files, by question.
    app.get(one + "/files", for_teacher([store, files](const std::string& t, http::Request& req) {
                const std::string& id = req.params.at("assignment_id");
                if (!store->exists(t, id)) return failure(404, "作业不存在");
                Json list = files->list_files(t, id, "attachments");
                // Question files are appended after the attachments: two attachments and one
                // question file give an array of three with the question file last.
                for (auto& f : files->list_files(t, id, "questions")) list.push_back(std::move(f));
                Json body = Json::object();
                body["success"] = true;
                body["files"] = std::move(list);
                return Reply{200, std::move(body), {}};
            }));
    app.post(one + "/files", for_teacher([store, files](const std::string& t, http::Request& req) {
                 const std::string& id = req.params.at("assignment_id");
                 if (!req.form_ok()) return failure(400, "表单数据不完整");
                 // Asked before anything is stored, so an unknown id gets a 404 and no file is
                 // written under it.
                 if (!store->exists(t, id)) return failure(404, "作业不存在");
                 const std::string type = req.form("fileType").value_or("attachments");
                 if (!teacher_file_type(type)) return failure(400, "无效的文件类型");
                 std::string index = req.form("questionIndex").value_or("0");
                 // An index sent empty counts as absent and means the kind's own folder. An empty
                 // fileType gets no such treatment: it fails the check above.
                 if (index.empty()) index = "0";
                 const auto parts = req.files("files");
                 if (parts.empty()) return failure(400, "没有选择文件");
                 Json saved = Json::array();
                 Json errors = Json::array();
                 // Parts are saved one by one, and a failure does not stop those after it. If the
                 // second of three fails, "files" has two entries, "errors" has one, "success" is
                 // false and "message" is that one error, still with status 200. Clients therefore
                 // have to read "success", not the status.
                 for (const http::FilePart* part : parts) {
                     auto url = files->save_assignment_file(t, id, part->filename, part->data, type,
                                                            "", index);
                     Json entry = Json::object();
                     entry["filename"] = part->filename;
                     if (url) {
                         entry["url"] = url.value();
                         saved.push_back(std::move(entry));
                     } else {
                         entry["message"] = url.error();
                         errors.push_back(std::move(entry));
                     }
                 }
                 Json body = Json::object();
                 // "success" and "message" are taken from errors before it is moved into the body
                 // below; the order matters.
                 body["success"] = errors.empty();
                 body["message"] = errors.empty() ? std::string("上传成功")
                                                  : errors[0]["message"].get<std::string>();
                 body["files"] = std::move(saved);
                 body["errors"] = std::move(errors);
                 return Reply{200, std::move(body), {}};
             }));
    app.route({"DELETE"}, one + "/files",
              for_teacher([store, files](const std::string& t, http::Request& req) {
                  const std::string& id = req.params.at("assignment_id");
                  const Json* body = object_body(req);
                  if (!body) return not_an_object();
                  if (!store->exists(t, id)) return failure(404, "作业不存在");
                  const std::string type = json::string_or(*body, "fileType", "attachments");
                  if (!teacher_file_type(type)) return failure(400, "无效的文件类型");
                  std::string index = json::string_or(*body, "questionIndex", "0");
                  if (index.empty()) index = "0";
                  auto removed =
                      files->remove_file(t, id, type, index, json::string_or(*body, "name"));
                  // A failed removal is answered 404 with remove_file's own error text, whatever
                  // the reason was.
                  if (!removed) return failure(404, removed.error());
                  Json ok = Json::object();
                  ok["success"] = true;
                  ok["message"] = "文件已删除";
                  return Reply{200, std::move(ok), {}};
              }));
}

}  // namespace tv::data_platform
