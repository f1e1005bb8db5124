// Move and copy of several sources into one destination folder.
#include <system_error>

#include "common/fs.hpp"
#include "workspace/file_manager.hpp"
#include "workspace/protected_folders.hpp"
#include "workspace/transfer.hpp"

namespace tv::workspace {

namespace stdfs = std::filesystem;

namespace {

// The key tells the two outcomes apart: "message" carries a failure text, "dest" the name the item
// was stored under.
Json item_result(const std::string& path, bool success, const char* key, std::string text) {
    Json r = Json::object();
    r["path"] = path;
    r["success"] = success;
    r[key] = std::move(text);
    return r;
}

}  // namespace

// Shared body of move and copy. Problems with the request or the destination refuse the whole
// call; a problem with one source becomes its entry in results and the loop goes on, so results
// has one entry per source, in the order sent.
Answer FileManager::transfer(const Requester& who, const std::vector<std::string>& sources,
                             std::string_view dest, const TargetTeacher& teacher,
                             bool moving) const {
    if (sources.empty() || dest.empty()) return Answer::refuse(400, "缺少参数");
    if (auto refused = owner_checks(who, teacher)) return *refused;
    const auto dest_dir = join(who, dest, teacher);
    std::error_code ec;
    if (!dest_dir || !stdfs::is_directory(*dest_dir, ec))
        return Answer::refuse(404, "目标目录不存在");

    Json results = Json::array();
    for (const auto& p : sources) {
        const auto source = join(who, p, teacher);
        if (!source || !stdfs::exists(*source, ec)) {
            results.push_back(item_result(p, false, "message", "源路径不存在"));
            continue;
        }
        // Moving "a" into "a/b" would put the folder inside itself, so that source is turned down
        // before anything is touched.
        if (moving && fs::is_inside(*source, *dest_dir)) {
            results.push_back(item_result(p, false, "message", "不能将父目录移动到子目录内"));
            continue;
        }
        // Protected folders are checked for moves alone, since a copy leaves its source in place.
        if (moving) {
            if (auto refusal = protected_folder_refusal(paths_, *source)) {
                results.push_back(item_result(p, false, "message", *refusal));
                continue;
            }
        }
        const std::string name = source->filename().string();
        const Placed placed =
            moving ? move_into(*source, *dest_dir, name) : copy_into(*source, *dest_dir, name);
        // Reports the name from Placed rather than the one asked for, so the client should use
        // "dest" to find the item.
        results.push_back(placed.ok ? item_result(p, true, "dest", placed.name)
                                    : item_result(p, false, "message", placed.error));
    }
    Json body = Json::object();
    // True means the request was processed, even if items failed: with one missing source out of
    // two, this is still true and the first-level answer is ok, so callers must read each entry.
    body["success"] = true;
    body["results"] = std::move(results);
    return Answer::ok(std::move(body));
}

Answer FileManager::move(const Requester& who, const std::vector<std::string>& sources,
                         std::string_view dest, const TargetTeacher& teacher) const {
    return transfer(who, sources, dest, teacher, true);
}

Answer FileManager::copy(const Requester& who, const std::vector<std::string>& sources,
                         std::string_view dest, const TargetTeacher& teacher) const {
    return transfer(who, sources, dest, teacher, false);
}

}  // namespace tv::workspace
