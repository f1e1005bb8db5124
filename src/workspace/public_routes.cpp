/*
 * Connects four GET addresses to the folder queries: two are open to everybody, two stand behind
 * the login check. The handlers keep references to `folders` and `store`, so both must live as
 * long as the app serves requests.
 */
#include "workspace/public_routes.hpp"

#include "data_manager/teacher_names.hpp"
#include "workspace/route_helpers.hpp"

namespace tv::workspace {

void register_public_folder_routes(http::App& app, const PublicFolders& folders,
                                   data::DataStore& store) {
    app.get("/api/public/folders", unguarded([&folders, &store](http::Request& r) {
                Answer answer = folders.public_folders(r.query("teacher"));
                // Names are added only where there is a folder list; an answer without one goes
                // out as it is.
                if (answer.body.contains("folders"))
                    data::add_teacher_names(store.accounts, answer.body["folders"]);
                return answer;
            }));
    app.get("/api/public/folder-content", unguarded([&folders](http::Request& r) {
                return folders.folder_content(r.query("path"));
            }));
    app.get("/api/teacher/shared-folders",
            guarded(store, [&folders](const Requester& who, http::Request& r) {
                return folders.shared_folders(who, r.query("teacher"));
            }));
    app.get("/api/teacher/activities",
            guarded(store, [&folders](const Requester& who, http::Request&) {
                return folders.activities(who);
            }));
}

}  // namespace tv::workspace
