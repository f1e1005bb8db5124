/*
 * Registers the template and activity maintenance routes, mostly by reading body fields into a
 * request value and handing it to one of two shared objects. The handlers hold those objects
 * through shared pointers, so they outlive this function. Fields are read first and ok() is tested
 * once before the operation runs, so a malformed body changes nothing.
 */
#include "workspace/template_routes.hpp"

#include <memory>

#include "workspace/activity_maintenance.hpp"
#include "workspace/page_templates.hpp"
#include "workspace/route_helpers.hpp"

namespace tv::workspace {
namespace {

// An absent and a null field both end as nullopt, so the template operations cannot tell them
// apart, while "" arrives as a text. The caller must test ok() afterwards: a field of the wrong
// type also ends as nullopt.
PageTemplateFields read_fields(BodyReader& b) {
    PageTemplateFields f;
    f.name = b.optional_text("name");
    f.description = b.optional_text("description");
    f.subject = b.optional_text("subject");
    f.difficulty = b.optional_text("difficulty");
    f.category = b.optional_text("category");
    f.content = b.optional_text("content");
    return f;
}

}  // namespace

void register_template_routes(http::App& app, const Paths& paths, data::DataStore& store) {
    auto templates = std::make_shared<const PageTemplates>(store.shared);
    auto activities = std::make_shared<const ActivityMaintenance>(paths);

    struct ListRoute {
        const char* path;
        const char* key;
    };
    // The loop variable is gone when a request arrives, so each handler copies the key pointer; it
    // points at a string literal, which lasts for the whole run.
    for (const ListRoute r : {ListRoute{"/api/page-templates", "pageTemplates"},
                              ListRoute{"/api/prompt-templates", "promptTemplates"},
                              ListRoute{"/api/assignment-templates", "assignmentTemplates"}})
        app.get(r.path, guarded(store, [templates, key = r.key](const Requester&, http::Request&) {
                    return templates->list(key);
                }));
    app.post(
        "/api/page-templates",
        with_body(store, [templates](const Requester& who, BodyReader& b) -> std::optional<Answer> {
            const auto fields = read_fields(b);
            if (!b.ok()) return std::nullopt;
            return templates->create(who, fields);
        }));
    // Built on guarded instead of with_body, because with_body tests the body after the operation
    // and would turn the 403 into a 400 whenever the body is malformed as well.
    app.route({"PUT"}, "/api/page-templates/<template_id>",
              guarded(store, [templates](const Requester& who, http::Request& req) {
                  // The administrator check comes before the body is looked at.
                  if (!who.is_admin) return Answer::refuse(403, "权限不足");
                  BodyReader b(req.json_any());
                  const auto fields = read_fields(b);
                  if (!b.ok()) return Answer::refuse(400, kMalformedRequest);
                  return templates->update(who, req.params.at("template_id"), fields);
              }));
    // No body is read here; the template is named by the address alone, and remove() gets the
    // requester to decide with.
    app.route({"DELETE"}, "/api/page-templates/<template_id>",
              guarded(store, [templates](const Requester& who, http::Request& req) {
                  return templates->remove(who, req.params.at("template_id"));
              }));

    app.post("/api/teacher/update-activity-id",
             with_body(store,
                       [activities](const Requester& who, BodyReader& b) -> std::optional<Answer> {
                           RenamedActivity request;
                           // A missing oldPath or newName arrives as "" and does not count as
                           // malformed, so update_activity_id() has to deal with empty texts.
                           request.old_path = b.text("oldPath");
                           request.new_name = b.text("newName");
                           // truthy() does not mark the body malformed, whatever type moveAnswers
                           // has.
                           request.move_answers = b.truthy("moveAnswers");
                           const TargetTeacher teacher = b.teacher();
                           if (!b.ok()) return std::nullopt;
                           return activities->update_activity_id(who, request, teacher);
                       }));
    app.post("/api/teacher/copy-page-adapt",
             with_body(store,
                       [activities](const Requester& who, BodyReader& b) -> std::optional<Answer> {
                           const std::string source = b.text("sourcePath");
                           const std::string target = b.text("targetFolder");
                           const TargetTeacher teacher = b.teacher();
                           // Must follow the last read: if targetFolder were a number, target
                           // would be "" here and the copy would run with the wrong folder.
                           if (!b.ok()) return std::nullopt;
                           return activities->copy_page_adapt(who, source, target, teacher);
                       }));
}

}  // namespace tv::workspace
