/*
 * Keeps activity pages consistent after their folder was renamed or a page was copied. Both
 * operations check the requester's rights, resolve the client's paths through safe_join_path, and
 * take the activity and teacher names from the path's segments to rewrite the HTML text. The
 * rename can also move the collected answers, stored outside the activity folder under the
 * teacher's data and uploads folders, and update the records in them. Files that can't be updated
 * during a rename are logged and skipped, whereas a copy stops at its first error.
 */
#include "workspace/activity_maintenance.hpp"

#include <system_error>
#include <vector>

#include "common/fs.hpp"
#include "common/json.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "workspace/activity_rewrite.hpp"
#include "workspace/temp_file.hpp"
#include "workspace/tree_walk.hpp"
#include "workspace/unique_name.hpp"

namespace tv::workspace {
namespace {

namespace stdfs = std::filesystem;

// The segments a client path names ("/" and "\" separate, "." and empty ones dropped, ".."
// taking one back). Only used on paths that safe_join_path has already confined.
std::vector<std::string> segments_of(std::string_view path) {
    // "a/./b\..\c" gives a and c: the dot is dropped and ".." removes b. A ".." with nothing
    // before it is ignored, so "../x" gives x.
    std::vector<std::string> out;
    std::string current;
    const auto flush = [&] {
        if (current == "..") {
            if (!out.empty()) out.pop_back();
        } else if (!current.empty() && current != ".") {
            out.push_back(current);
        }
        current.clear();
    };
    for (const char c : path) {
        if (c == '/' || c == '\\')
            flush();
        else
            current += c;
    }
    // The last segment has no separator after it, so it is added here.
    flush();
    return out;
}

bool is_real_folder(const stdfs::path& p) {
    std::error_code ec;
    // symlink_status doesn't follow links, so a link to a folder counts as no folder and the
    // callers won't walk or move through it. A missing path gives false without throwing.
    return stdfs::is_directory(stdfs::symlink_status(p, ec));
}

bool is_html(const std::string& name) {
    // Case is ignored, so "Index.HTML" counts, but ".htm" doesn't.
    return text::ends_with(text::lower(name), ".html");
}

Answer refuse_other_teacher() {
    return Answer::refuse(403, "无权操作其他教师目录");
}

// The teacher whose pages these are: in root mode the first segment of the path.
std::string teacher_name(const Requester& who, const TargetTeacher& teacher,
                         const std::vector<std::string>& segments) {
    // In root mode "T/unit/quiz" gives T. Otherwise the target teacher is used, or the requester
    // when none is set.
    if (is_root_mode(teacher)) return segments.empty() ? std::string() : segments.front();
    return teacher.value_or(who.username);
}

// Points a moved answer record at its new activity: its activity names and the addresses of
// its files. False when nothing in it names the old activity.
bool repoint_record(Json& record, const std::string& teacher, const std::string& old_name,
                    const std::string& new_name) {
    if (!record.is_object()) return false;
    bool changed = false;
    for (const char* key : {"activity_id", "task_name"}) {
        auto it = record.find(key);
        // The whole value must equal the old name; a longer name that merely contains it is left
        // alone.
        if (it != record.end() && it->is_string() && *it == old_name) {
            *it = new_name;
            changed = true;
        }
    }
    // The closing slash keeps "quiz" from matching files of "quiz2".
    const std::string old_prefix = "/我的课件/" + teacher + "/uploads/" + old_name + "/";
    const std::string new_prefix = "/我的课件/" + teacher + "/uploads/" + new_name + "/";
    auto files = record.find("_files");
    if (files == record.end() || !files->is_array()) return changed;
    for (Json& entry : *files) {
        if (!entry.is_object()) continue;
        auto url = entry.find("url");
        if (url == entry.end() || !url->is_string()) continue;
        // text refers into the value replaced below. That works because the new string is complete
        // before it is assigned.
        const auto& text = url->get_ref<const std::string&>();
        if (!text.starts_with(old_prefix)) continue;
        *url = new_prefix + text.substr(old_prefix.size());
        changed = true;
    }
    return changed;
}

// Moves <teacher folder>/data/<old> and uploads/<old> to the new name. False when an answer
// folder of the new name exists already (nothing is moved then).
bool move_answers(const stdfs::path& teacher_dir, const std::string& teacher,
                  const std::string& old_name, const std::string& new_name) {
    const stdfs::path old_leaf = fs::from_utf8(old_name);
    const stdfs::path new_leaf = fs::from_utf8(new_name);
    // Both kinds are checked before either is moved, so a clash in uploads also keeps data in
    // place. A name already in use matters only where there is an old folder to move, and even a
    // dangling link counts as in use.
    for (const char* kind : {"data", "uploads"}) {
        std::error_code ec;
        if (stdfs::exists(stdfs::symlink_status(teacher_dir / kind / new_leaf, ec)) &&
            is_real_folder(teacher_dir / kind / old_leaf))
            return false;
    }
    for (const char* kind : {"data", "uploads"}) {
        const stdfs::path from = teacher_dir / kind / old_leaf;
        if (!is_real_folder(from)) continue;
        // The check above can be outdated by now, so the rename itself also has to refuse an
        // existing target.
        if (const int err = fs::rename_no_replace(from, teacher_dir / kind / new_leaf); err != 0) {
            log::line("⚠️ 移动答题数据 " + fs::to_utf8(from) +
                      " 失败: " + std::error_code(err, std::generic_category()).message());
            return false;
        }
    }
    const stdfs::path records = teacher_dir / "data" / new_leaf;
    // An activity may have uploads but no records; the move is then complete.
    if (!is_real_folder(records)) return true;
    for (const auto& name : snapshot_tree(records).files) {
        // Records are the .json files directly in the folder; a slash in the relative name means
        // the file lies deeper.
        if (name.find('/') != std::string::npos || !text::ends_with(name, ".json")) continue;
        const stdfs::path file = records / fs::from_utf8(name);
        std::string error;
        auto record = json::read_file(file, &error);
        // Unreadable records and those that don't mention the old activity are not rewritten.
        if (!record || !repoint_record(*record, teacher, old_name, new_name)) continue;
        // A failed write is only logged, and the result stays true because the folders have
        // already moved.
        if (!json::write_file_atomic(file, *record, &error))
            log::line("⚠️ 更新文件 " + fs::to_utf8(file) + " 失败: " + error);
    }
    return true;
}

}  // namespace

// Expects the folder to be renamed on disk already: old_path still names the former folder, while
// the pages are read from the new one beside it. Running it again is harmless to pages that
// already match, as unchanged text is not written.
Answer ActivityMaintenance::update_activity_id(const Requester& who, const RenamedActivity& request,
                                               const TargetTeacher& teacher) const {
    if (request.old_path.empty() || request.new_name.empty())
        return Answer::refuse(400, "缺少参数");
    // Acting on another teacher's folder, or on the root above all of them, needs an
    // administrator.
    if ((is_other_teacher(teacher, who) || is_root_mode(teacher)) && !who.is_admin)
        return refuse_other_teacher();
    const auto old_folder = safe_join_path(paths_, who, request.old_path, teacher);
    if (!old_folder) return Answer::refuse(404, "原文件夹不存在");
    const std::string& new_name = request.new_name;
    // The explicit length 3 makes the zero byte part of the set; without it the view would end
    // before that byte.
    if (new_name.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos ||
        new_name == "." || new_name == "..")
        return Answer::refuse(400, "名称不能包含路径分隔符");

    const auto segments = segments_of(request.old_path);
    // The base folder itself is no activity; in root mode neither is a teacher folder.
    if (segments.empty() || (is_root_mode(teacher) && segments.size() < 2))
        return Answer::refuse(400, "无效的路径");
    // For an administrator in root mode, "T/unit/quiz" gives the activity quiz and the owner T,
    // and the new folder is looked for inside T/unit.
    const std::string& old_name = segments.back();
    const std::string owner = teacher_name(who, teacher, segments);
    const stdfs::path new_folder = old_folder->parent_path() / fs::from_utf8(new_name);
    if (!is_real_folder(new_folder)) return Answer::refuse(400, "新文件夹不存在，请先完成重命名");

    int updated = 0;
    for (const auto& relative : snapshot_tree(new_folder).files) {
        if (!is_html(relative)) continue;
        const stdfs::path file = new_folder / fs::from_utf8(relative);
        std::string error;
        auto page = fs::read_file(file, &error);
        // Dropping the page sends invalid text down the same path as a failed read, to the log
        // line at the end of the loop, so bytes in another encoding are never rewritten.
        if (page && !text::is_valid_utf8(*page)) {
            page.reset();
            error = "文件不是有效的 UTF-8 文本";
        }
        if (page) {
            const std::string rewritten =
                rewrite_renamed_activity(*page, owner, old_name, new_name);
            // Pages without a change keep their file untouched and don't count as updated.
            if (rewritten == *page) continue;
            if (fs::write_file_atomic(file, rewritten, &error)) {
                ++updated;
                continue;
            }
        }
        log::line("⚠️ 更新文件 " + fs::to_utf8(file) + " 失败: " + error);
    }

    Answer answer = Answer::done("已更新 " + std::to_string(updated) + " 个 HTML 文件的活动ID");
    answer.body["updatedCount"] = updated;
    if (request.move_answers) {
        // In root mode the base folder holds the teacher folders, so the owner's name has to be
        // added.
        const stdfs::path teacher_dir =
            is_root_mode(teacher) ? *base_folder(paths_, who, teacher) / fs::from_utf8(owner)
                                  : *base_folder(paths_, who, teacher);
        // The pages are already updated by now, so a failed move doesn't turn the answer into an
        // error; it is reported in answersMoved and the message.
        const bool moved = move_answers(teacher_dir, owner, old_name, new_name);
        answer.body["answersMoved"] = moved;
        if (!moved)
            answer.body["message"] = answer.body["message"].get<std::string>() +
                                     "；新名称下已有答题数据，答题数据未移动";
    }
    return answer;
}

// Copies one page into another activity's folder and adapts the text on the way. The source is
// only read, and the adapted text goes through a temporary file, so a half-written page never
// appears under the final name.
Answer ActivityMaintenance::copy_page_adapt(const Requester& who, const std::string& source_path,
                                            const std::string& target_folder,
                                            const TargetTeacher& teacher) const {
    if (source_path.empty() || target_folder.empty()) return Answer::refuse(400, "缺少参数");
    if ((is_other_teacher(teacher, who) || is_root_mode(teacher)) && !who.is_admin)
        return refuse_other_teacher();
    const auto source = safe_join_path(paths_, who, source_path, teacher);
    std::error_code ec;
    if (!source || !stdfs::is_regular_file(*source, ec)) return Answer::refuse(404, "源文件不存在");
    const auto target = safe_join_path(paths_, who, target_folder, teacher);
    if (!target || !stdfs::is_directory(*target, ec))
        return Answer::refuse(404, "目标任务文件夹不存在");

    std::string error;
    auto page = fs::read_file(*source, &error);
    if (page && !text::is_valid_utf8(*page)) {
        page.reset();
        error = "文件不是有效的 UTF-8 文本";
    }
    if (!page) return Answer::refuse(500, "读取源文件失败: " + error);

    const auto segments = segments_of(target_folder);
    // A target such as "/" or "." has no segments, so the name of the resolved folder stands in
    // for the activity.
    const std::string activity =
        segments.empty() ? fs::to_utf8(target->filename()) : segments.back();
    const std::string adapted =
        adapt_copied_page(*page, teacher_name(who, teacher, segments), activity);

    // Created in the target folder itself, so giving it its final name needs no move between file
    // systems.
    TempFile copy(*target);
    if (!copy.ok()) return Answer::refuse(500, "写入目标文件失败: " + copy.error());
    if (!copy.write(adapted)) return Answer::refuse(500, "写入目标文件失败: " + copy.error());
    const auto source_segments = segments_of(source_path);
    const Placed placed = copy.place_unique(
        source_segments.empty() ? fs::to_utf8(source->filename()) : source_segments.back());
    if (!placed.ok) return Answer::refuse(500, "写入目标文件失败: " + placed.error);
    Answer answer = Answer::done("复制并适配成功");
    // The name may differ from the source's when that one is taken, so the client has to use this
    // one.
    answer.body["newFile"] = placed.name;
    return answer;
}

}  // namespace tv::workspace
