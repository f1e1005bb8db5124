/*
 * Turns two GET requests into calls on one StudentFolders, passing the student held in the session
 * and sending the Reply's body and status as JSON. The handlers keep a reference to folders, so it
 * must outlive the app.
 */
#include "data_platform/student_folder_routes.hpp"

#include "data_manager/login_state.hpp"

namespace tv::data_platform {

void register_student_folder_routes(http::App& app, const StudentFolders& folders) {
    app.get("/api/student/accessible-folders", [&folders](http::Request& req) {
        const Reply r = folders.accessible_folders(data::get_current_student(&req.session()));
        return http::Response::json(r.body, r.status);
    });
    app.get("/api/student/folder-content", [&folders](http::Request& req) {
        const Reply r =
            folders.folder_content(data::get_current_student(&req.session()), req.query("path"));
        return http::Response::json(r.body, r.status);
    });
}

}  // namespace tv::data_platform
