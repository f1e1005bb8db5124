/*
 * Registers the file manager routes of a teacher's workspace. Each handler reads its arguments,
 * stops with a 400 if one is malformed, and passes the rest to one shared FileManager, whose
 * Answer the route helpers turn into a response. Routes that change the tree are also wrapped by
 * `writes`, which invalidates the flag index after the handler has run. The store, and the index
 * if there is one, must outlive the routes. A new route that changes folders or meta files needs
 * the same wrapping, or the public and shared lists may go stale.
 */
#include "workspace/workspace_routes.hpp"

#include <functional>
#include <memory>

#include "workspace/route_helpers.hpp"

namespace tv::workspace {

void register_workspace_routes(http::App& app, const Paths& paths, data::DataStore& store,
                               ExtractLimits limits, FlagIndex* index) {
    // Each handler copies this pointer, so the one manager lives as long as the routes do.
    auto files = std::make_shared<const FileManager>(paths, store.task_meta, limits);
    // Every route below that writes is wrapped, so public and shared lists follow at once.
    const auto writes = [index](http::Handler h) { return invalidating(index, std::move(h)); };

    app.get("/api/teacher/files", guarded(store, [files](const Requester& who, http::Request& r) {
                return files->list_files(who, r.query_or("path"), query_teacher(r));
            }));
    app.get("/api/teacher/files/download",
            guarded(store, [files](const Requester& who, http::Request& r) {
                return files->download_file(who, r.query_or("path"), query_teacher(r));
            }));
    app.get("/api/teacher/folder-content",
            guarded(store, [files](const Requester& who, http::Request& r) {
                return files->folder_content(who, r.query_or("path"), query_teacher(r));
            }));
    // Without a scope in the query the search runs with "current".
    app.get("/api/teacher/search", guarded(store, [files](const Requester& who, http::Request& r) {
                return files->search(who, r.query_or("keyword"), r.query_or("scope", "current"),
                                     r.query_or("path"), query_teacher(r));
            }));

    app.route({"DELETE"}, "/api/teacher/files",
              writes(with_body(
                  store, [files](const Requester& who, BodyReader& b) -> std::optional<Answer> {
                      // The confirmation is passed on, not judged here; a missing or odd value
                      // does not make the body malformed.
                      const bool confirmed = b.truthy("confirm");
                      const std::string path = b.text("path");
                      const TargetTeacher teacher = b.teacher();
                      if (!b.ok()) return std::nullopt;
                      return files->delete_file(who, confirmed, path, teacher);
                  })));
    app.post("/api/teacher/files/batch-delete",
             writes(with_body(
                 store, [files](const Requester& who, BodyReader& b) -> std::optional<Answer> {
                     const auto paths = b.text_list("paths");
                     const TargetTeacher teacher = b.teacher();
                     // Tested before anything is deleted: {"paths": ["a", 5]} yields an empty list
                     // with ok() false and ends as a 400, without "a" being removed.
                     if (!b.ok()) return std::nullopt;
                     return files->batch_delete(who, paths, teacher);
                 })));
    app.post("/api/teacher/folder",
             writes(with_body(
                 store, [files](const Requester& who, BodyReader& b) -> std::optional<Answer> {
                     NewFolder folder;
                     folder.path = b.text("path");
                     folder.name = b.text("name");
                     // Taken as sent, in whatever type, so a wrong type in template or description
                     // does not lead to a 400 here; create_folder() receives the value itself, and
                     // nullopt only when the key is absent.
                     folder.template_kind = b.raw("template");
                     folder.description = b.raw("description");
                     const TargetTeacher teacher = b.teacher();
                     if (!b.ok()) return std::nullopt;
                     return files->create_folder(who, folder, teacher);
                 })));
    app.post("/api/teacher/folder-trust",
             writes(with_body(
                 store, [files](const Requester& who, BodyReader& b) -> std::optional<Answer> {
                     const std::string path = b.text("path");
                     const auto trusted = b.raw("trusted");
                     const TargetTeacher teacher = b.teacher();
                     // raw() does not check types, so the boolean is checked here. A missing
                     // value, null, 1 or "true" is answered 400 and not taken as a yes or no, and
                     // get<bool>() is reached only with a real boolean.
                     if (!b.ok() || !trusted || !trusted->is_boolean()) return std::nullopt;
                     return files->set_trusted(who, path, trusted->get<bool>(), teacher);
                 })));
    app.post("/api/teacher/rename",
             writes(with_body(
                 store, [files](const Requester& who, BodyReader& b) -> std::optional<Answer> {
                     const std::string path = b.text("path");
                     const std::string new_name = b.text("newName");
                     const TargetTeacher teacher = b.teacher();
                     // A missing path or newName passes this test as ""; only a wrong type stops
                     // here.
                     if (!b.ok()) return std::nullopt;
                     return files->rename(who, path, new_name, teacher);
                 })));
    // Move and copy take the same body, so one loop registers both. `moving` is captured by value
    // because the loop variable no longer exists when a request arrives.
    for (const bool moving : {true, false}) {
        app.post(moving ? "/api/teacher/move" : "/api/teacher/copy",
                 writes(with_body(
                     store,
                     [files, moving](const Requester& who, BodyReader& b) -> std::optional<Answer> {
                         const auto sources = b.text_list("sourcePaths");
                         const std::string dest = b.text("destPath");
                         const TargetTeacher teacher = b.teacher();
                         // One item of the wrong type in sourcePaths refuses the whole request, so
                         // no part of the list is moved or copied.
                         if (!b.ok()) return std::nullopt;
                         return moving ? files->move(who, sources, dest, teacher)
                                       : files->copy(who, sources, dest, teacher);
                     })));
    }
    // Not wrapped in `writes`, so a download leaves the flag index as it is.
    app.post(
        "/api/teacher/download-zip",
        with_body(store, [files](const Requester& who, BodyReader& b) -> std::optional<Answer> {
            const auto paths = b.text_list("paths");
            // The default stands in for an absent or null zipName only; an empty text is passed on
            // as "".
            const std::string zip_name = b.text("zipName", "archive.zip");
            const TargetTeacher teacher = b.teacher();
            if (!b.ok()) return std::nullopt;
            return files->download_zip(who, paths, zip_name, teacher);
        }));
    app.post("/api/teacher/extract",
             writes(with_body(
                 store, [files](const Requester& who, BodyReader& b) -> std::optional<Answer> {
                     const std::string zip_path = b.text("zipPath");
                     // Kept optional so that extract_zip() can tell a missing target (nullopt,
                     // also for null) from an empty one ("").
                     const auto target_path = b.optional_text("targetPath");
                     const TargetTeacher teacher = b.teacher();
                     if (!b.ok()) return std::nullopt;
                     return files->extract_zip(who, zip_path, target_path, teacher);
                 })));

    // An upload is a form, not JSON, so it uses guarded directly and must refuse a malformed form
    // itself. `writes` stays outermost as on the other changing routes, so the index is
    // invalidated after a refusal too.
    app.post("/api/teacher/upload",
             writes(guarded(store, [files](const Requester& who, http::Request& r) {
                 if (!r.form_ok()) return Answer::refuse(400, kMalformedRequest);
                 std::vector<UploadPart> parts;
                 for (const http::FilePart* f : r.files("files"))
                     parts.push_back(UploadPart{f->filename, f->data});
                 // A missing path becomes "", while teacher stays optional, so that an absent
                 // teacher remains distinct from an empty one, as in the JSON routes.
                 return files->upload(who, r.form("path").value_or(""), r.form("teacher"), parts);
             })));
}

}  // namespace tv::workspace
