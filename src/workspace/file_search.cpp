// Search of a folder tree for names that hold a keyword.
#include "common/fs.hpp"
#include "common/text.hpp"
#include "workspace/file_manager.hpp"
#include "workspace/listing.hpp"
#include "workspace/tree_walk.hpp"

namespace tv::workspace {

namespace stdfs = std::filesystem;

namespace {

bool is_ascii(std::string_view s) {
    // The bytes must be read as unsigned: where char is signed, those of 0x80 and above would be
    // negative and pass as ASCII.
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

// Simple per-character lower-casing; ASCII names (most of them) skip the Unicode tables.
std::string fold(std::string_view s) {
    // The keyword and the names must both go through this function, or matches would depend on
    // case.
    return is_ascii(s) ? text::lower_ascii(s) : text::lower(s);
}

// An entry whose stat fails, perhaps because it was deleted during the walk, is still reported,
// with size 0 and modified 0.0. Folders also get size 0.
Json result_entry(const WalkFolder& where, const WalkEntry& e, bool folder) {
    const stdfs::path path = where.path / e.name;
    const std::string& relative = where.relative;
    const auto st = stat_entry(path);
    Json r = Json::object();
    r["name"] = e.name;
    r["type"] = folder ? "dir" : "file";
    // Avoids a leading slash at the top: "a.html" stays "a.html" there, and becomes "unit1/a.html"
    // when relative is "unit1".
    r["path"] = relative.empty() ? e.name : relative + "/" + e.name;
    r["full_path"] = fs::to_utf8(path);
    r["size"] = st && !folder ? st->size : 0;
    r["modified"] = st ? st->modified : 0.0;
    return r;
}

}  // namespace

Answer FileManager::search(const Requester& who, std::string_view keyword, std::string_view scope,
                           std::string_view path, const TargetTeacher& teacher) const {
    // Trimming comes first, so a keyword of blanks is refused; an empty needle would match every
    // name.
    const std::string wanted = text::trim(keyword);
    if (wanted.empty()) return Answer::refuse(400, "请输入搜索关键词");
    if (is_root_mode(teacher) && !who.is_admin) return Answer::refuse(403, "无权搜索根目录");
    if (is_other_teacher(teacher, who) && !who.is_admin)
        return Answer::refuse(403, "无权搜索其他教师目录");
    std::optional<stdfs::path> folder;
    std::error_code ec;
    // Any scope other than "current" searches the whole base folder and ignores path.
    if (scope == "current") {
        folder = join(who, path, teacher);
        if (!folder || !stdfs::is_directory(*folder, ec))
            return Answer::refuse(404, "当前目录不存在");
    } else {
        // base_folder gives the root for an administrator in root mode, else the teacher's.
        folder = base_folder(paths_, who, teacher);
        if (!folder) return Answer::refuse(400, "无效的路径");
    }
    const std::string needle = fold(wanted);
    Json results = Json::array();
    // Matches by substring on the name alone, not on the path. Within each visited folder,
    // matching subfolders are added before matching files.
    walk_top_down(*folder, [&](const WalkFolder& f) {
        for (const auto& d : f.folders)
            if (fold(d.name).find(needle) != std::string::npos)
                results.push_back(result_entry(f, d, true));
        for (const auto& file : f.files)
            if (fold(file.name).find(needle) != std::string::npos)
                results.push_back(result_entry(f, file, false));
    });
    Json body = Json::object();
    body["success"] = true;
    body["results"] = std::move(results);
    return Answer::ok(std::move(body));
}

}  // namespace tv::workspace
