/*
 * Answers requests for folders that teachers opened to the public or to each other, for the
 * contents of a public folder and for a teacher's own activity folders. The two folder lists share
 * find(), which uses the index when there is one and otherwise walks the disk. folder_content()
 * does not rely on those lists: it checks the flag for the requested path itself and then leaves
 * the confined listing to list_opened_folder().
 */
#include "workspace/public_folders.hpp"

#include <exception>
#include <system_error>

#include "common/fs.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "workspace/dir_reader.hpp"
#include "workspace/flag_index.hpp"
#include "workspace/opened_listing.hpp"

namespace tv::workspace {
namespace {

Answer folders_answer(Json folders) {
    Json body = Json::object();
    body["success"] = true;
    body["folders"] = std::move(folders);
    return Answer::ok(std::move(body));
}

// A failed walk answers 500 with its reason (never a server path).
Answer walk_failure(const std::exception& e) {
    log::line(std::string("❌ 读取公开文件夹失败: ") + e.what());
    return Answer::refuse(500, fs::public_reason(e));
}

// Records of folders that can never be browsed are left out.
Json browsable_only(Json records) {
    Json out = Json::array();
    for (auto& r : records)
        if (is_browsable_path(json::string_or(r, "path"))) out.push_back(std::move(r));
    return out;
}

}  // namespace

// The index may be null and is not owned, so it must outlive this object.
PublicFolders::PublicFolders(Paths paths, FlagIndex* index)
    : paths_(std::move(paths)), index_(index) {}

Json PublicFolders::find(Permission type, const std::optional<std::string>& teacher) const {
    // An empty teacher name means no filter; passed on as it is, it would match no folder.
    const auto filter = teacher && !teacher->empty() ? teacher : std::nullopt;
    if (index_) return index_->folders(type, filter);
    return browsable_only(get_all_accessible_folders(paths_, type, kDefaultMaxDepth, filter));
}

Answer PublicFolders::public_folders(const std::optional<std::string>& teacher) const {
    try {
        return folders_answer(find(Permission::Public, teacher));
    } catch (const std::exception& e) {
        return walk_failure(e);
    }
}

Answer PublicFolders::shared_folders(const Requester& who,
                                     const std::optional<std::string>& teacher) const {
    try {
        Json out = Json::array();
        // The loop keeps the returned array alive while its records are moved out. A teacher's own
        // folders are dropped here because the search covers all teachers.
        for (auto& r : find(Permission::AllowOtherTeachers, teacher))
            if (json::string_or(r, "teacher") != who.username) out.push_back(std::move(r));
        return folders_answer(std::move(out));
    } catch (const std::exception& e) {
        return walk_failure(e);
    }
}

Answer PublicFolders::folder_content(const std::optional<std::string>& path) const {
    if (!path || path->empty()) return Answer::refuse(400, "缺少路径参数");
    // This must come before segments[1] is read below: a result guarantees at least two non-empty
    // segments, and none that is "." or "..".
    const auto root = permission_root(paths_, *path, Permission::Public);
    if (!root) return Answer::refuse(403, "文件夹未公开或无权访问");

    std::vector<std::string> segments;
    for (auto& s : text::split(*path, '/'))
        if (!s.empty()) segments.push_back(std::move(s));
    if (is_answer_store(segments[1]) || has_hidden_segment(*path))
        return Answer::refuse(404, "目录不存在");
    std::string full = segments.front();
    stdfs::path target = paths_.template_folder();
    // Built from the non-empty segments, so "li//week1/" is opened and shown as "li/week1", and
    // the entries' paths carry no doubled separators.
    for (const auto& s : segments) target /= fs::from_utf8(s);
    for (std::size_t i = 1; i < segments.size(); ++i) full += "/" + segments[i];

    // The folder the flag comes from bounds what is shown: a link below it that leads
    // elsewhere (another teacher, a folder not published) is not followed.
    const stdfs::path teacher_folder =
        fs::resolve(paths_.template_folder() / fs::from_utf8(segments.front()));
    // This is the folder carrying the flag, which may lie above the requested one. For "li/a/b"
    // opened through "a", links may lead anywhere inside "li/a", but not to the rest of "li".
    const stdfs::path opened = paths_.template_folder() / fs::from_utf8(*root);
    if (!fs::is_inside(teacher_folder, opened)) return Answer::refuse(404, "目录不存在");
    try {
        auto items = list_opened_folder(opened, target, full);
        if (!items) return Answer::refuse(404, "目录不存在");
        Json body = Json::object();
        body["success"] = true;
        body["items"] = std::move(*items);
        return Answer::ok(std::move(body));
    } catch (const std::filesystem::filesystem_error&) {
        return Answer::refuse(404, "目录不存在");  // vanished since the check
    }
}

Answer PublicFolders::activities(const Requester& who) const {
    Json names = Json::array();
    DirReader dir(paths_.template_folder() / fs::from_utf8(who.username));
    // A teacher whose folder does not exist or cannot be read gets an empty list with success, not
    // an error.
    if (dir.ok()) {
        for (const DirName& n : dir.names()) {
            // The answer stores are left out because they hold submissions and are not activities.
            if (!n.is_dir || text::starts_with(n.name, ".") || is_answer_store(n.name)) continue;
            names.push_back(n.name);
        }
    }
    Json body = Json::object();
    body["success"] = true;
    body["activities"] = std::move(names);
    return Answer::ok(std::move(body));
}

}  // namespace tv::workspace
