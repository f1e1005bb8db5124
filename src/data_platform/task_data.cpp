/*
 * Serves a teacher's task folders and the submission records stored as JSON files. Records are
 * reached either by a user key, which the account store resolves to a teacher, or by teacher name;
 * both ways end in records_of, whose array is returned as JSON or wrapped into one prompt text by
 * analysis_text. The session methods check the login first, then build the path from names or
 * joins that must pass a check. Refusals travel as Reply values, and an expected failure is
 * returned, not thrown, except for a failed account lookup, which the surrounding try block turns
 * into a 500.
 */
#include "data_platform/task_data.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <system_error>
#include <vector>

#include "ai_services/prompt_template.hpp"
#include "common/fs.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "data_manager/task_meta.hpp"
#include "workspace/courseware.hpp"

namespace tv::data_platform {
namespace stdfs = std::filesystem;
namespace {

Reply ok(Json body) {
    return {200, std::move(body), {}};
}

Reply done(const char* message) {
    Json body = Json::object();
    body["success"] = true;
    body["message"] = message;
    return ok(std::move(body));
}

// Names of the entries of dir, sorted by code point, that are real folders (kind ==
// directory) or regular files ending in ".json" (kind == regular).
std::vector<std::string> entries(const stdfs::path& dir, stdfs::file_type kind) {
    std::vector<std::string> names;
    std::error_code ec;
    // A folder that is missing or cannot be opened sets ec at once, so the result is empty. An
    // error midway ends the listing with the names found so far.
    for (stdfs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        // A separate error code, so that an entry whose type cannot be read is skipped without
        // ending the whole listing.
        std::error_code type_ec;
        // symlink_status does not follow links, so a link to a folder or to a .json file matches
        // neither kind and is left out.
        if (it->symlink_status(type_ec).type() != kind) continue;
        const std::string name = fs::to_utf8(it->path().filename());
        if (kind == stdfs::file_type::regular && !text::ends_with(name, ".json")) continue;
        names.push_back(name);
    }
    // Directory iteration has no defined order; sorting gives the same list on every call.
    std::sort(names.begin(), names.end());
    return names;
}

// One record as an outside tool gets it: no `_filename`, and every file entry with a url
// (older records kept only the saved name, directly under uploads/).
Json outside_view(Json record, const std::string& teacher) {
    record.erase("_filename");
    if (auto it = record.find("_files"); it != record.end() && it->is_array()) {
        for (Json& f : *it) {
            // An existing url is kept. Otherwise teacher "li" and saved_name "a.png" give
            // "/我的课件/li/uploads/a.png".
            if (!f.is_object() || f.contains("url")) continue;
            f["url"] = "/我的课件/" + teacher + "/uploads/" + json::string_or(f, "saved_name");
        }
    }
    return record;
}

// The prompt template, the records and the closing instruction as one text.
std::string analysis_text(const Json& records) {
    return ai_services::get_default_prompt_template() + "\n\n以上是已提交的全部数据：\n" +
           json::dump(records, 2) + "\n\n请按用户要求进行分析，生成一个分析报告网页。";
}

}  // namespace

bool is_protected_task_folder(const std::string& name) {
    return name == "data" || name == "uploads" || name == "ai_website";
}

// Holds references to both stores, so they must outlive this object; the paths are held by value.
TaskData::TaskData(Paths paths, data::DataStore& store, SubmissionStore& submissions)
    : paths_(std::move(paths)), store_(store), submissions_(submissions) {}

std::variant<Json, Reply> TaskData::read_records(const std::string& key, const std::string& task) {
    auto owner = store_.accounts.find_teacher_by_user_key(key);
    // A failed lookup throws and ends as a 500 in the calling method, while a lookup that works
    // but finds no account object is a 404 for the key.
    if (!owner.ok()) throw std::runtime_error(owner.error());
    if (!owner.value().is_object()) return failure(404, "无效的 user_key");
    return records_of(json::string_or(owner.value(), "username"), task);
}

std::variant<Json, Reply> TaskData::records_of(const std::string& teacher,
                                               const std::string& task) {
    const auto teacher_dir = submissions_.safe_teacher_path(teacher);
    if (!teacher_dir) return failure(500, "教师目录无效");

    // An unusable task name, a missing folder and a folder without records all give this empty
    // array, not a refusal. records_by_key then answers 200 with no submissions, while text_of
    // turns it into a 400.
    Json records = Json::array();
    // "." and ".." (and any name that is not one plain segment) hold no data.
    if (!fs::is_plain_name(task)) return records;
    const stdfs::path dir = *teacher_dir / "data" / fs::from_utf8(task);
    for (const std::string& name : entries(dir, stdfs::file_type::regular)) {
        std::string error;
        auto record = json::read_file(dir / fs::from_utf8(name), &error);
        // An unreadable file is logged and left out, so one damaged record does not hide the
        // others.
        if (!record) {
            log::line("⚠️ 读取提交文件 " + name + " 失败: " + error);
            continue;
        }
        records.push_back(outside_view(std::move(*record), teacher));
    }
    return records;
}

Reply TaskData::records_by_key(const std::string& key, const std::string& task) {
    try {
        auto read = read_records(key, task);
        // The refusal passes through unchanged, so an unknown key stays a 404 here; text_by_key
        // answers the same case with 400.
        if (auto* refused = std::get_if<Reply>(&read)) return std::move(*refused);
        Json body = Json::object();
        body["success"] = true;
        body["submissions"] = std::move(std::get<Json>(read));
        return ok(std::move(body));
    } catch (const std::exception& e) {
        log::line(std::string("❌ 获取任务数据失败: ") + e.what());
        return failure(500, std::string("服务器错误: ") + e.what());
    }
}

std::variant<std::string, Reply> TaskData::text_by_key(const std::string& key,
                                                       const std::string& task) {
    try {
        auto read = read_records(key, task);
        // Each refusal is replaced by one general 400. An empty record list is not refused here,
        // unlike in text_of: the text is then built around an empty array.
        if (std::holds_alternative<Reply>(read)) return failure(400, "获取数据失败");
        return analysis_text(std::get<Json>(read));
    } catch (const std::exception& e) {
        return failure(500, e.what());
    }
}

std::variant<std::string, Reply> TaskData::text_of(const std::string& teacher,
                                                   const std::string& task) {
    try {
        auto read = records_of(teacher, task);
        if (std::holds_alternative<Reply>(read)) return failure(400, "获取数据失败");
        if (std::get<Json>(read).empty()) return failure(400, "该活动还没有提交的数据");
        return analysis_text(std::get<Json>(read));
    } catch (const std::exception& e) {
        return failure(500, e.what());
    }
}

Reply TaskData::deepseek_info(const std::optional<std::string>& key) {
    try {
        // An absent key and an empty one are refused alike, before the account store is asked.
        if (!key || key->empty()) return failure(400, "缺少 user_key");
        auto owner = store_.accounts.find_teacher_by_user_key(*key);
        if (!owner.ok()) throw std::runtime_error(owner.error());
        if (!owner.value().is_object()) return failure(404, "无效的 user_key");
        Json body = Json::object();
        body["success"] = true;
        body["teacher"] = owner.value().value("username", Json(""));
        body["prompt_template"] = ai_services::load_prompt_template();
        return ok(std::move(body));
    } catch (const std::exception& e) {
        return failure(500, std::string("服务器错误: ") + e.what());
    }
}

Reply TaskData::own_user_key(const SessionTeacher& who) {
    if (!who.username) return failure(401, "未登录");
    auto record = store_.accounts.get_teacher_info(*who.username);
    if (!record.ok()) return failure(500, std::string("服务器错误: ") + record.error());
    Json body = Json::object();
    body["success"] = true;
    body["teacher"] = *who.username;
    body["user_key"] = json::string_or(record.value(), "user_key");
    return ok(std::move(body));
}

Reply TaskData::list_tasks(const SessionTeacher& who) {
    if (!who.username) return failure(401, "未登录");
    try {
        Json tasks = Json::array();
        const std::string& teacher = *who.username;
        // A username that is not one plain path segment cannot name a folder directly under the
        // template folder, so the list stays empty instead of failing.
        if (fs::is_plain_name(teacher)) {
            const stdfs::path dir = paths_.template_folder() / fs::from_utf8(teacher);
            for (const std::string& name : entries(dir, stdfs::file_type::directory)) {
                Json entry = Json::object();
                entry["name"] = name;
                entry["meta"] = data::read_meta_file(dir / fs::from_utf8(name));
                entry["url"] = "/我的课件/" + teacher + "/" + name + "/index.html";
                tasks.push_back(std::move(entry));
            }
        }
        Json body = Json::object();
        body["success"] = true;
        body["tasks"] = std::move(tasks);
        return ok(std::move(body));
    } catch (const std::exception& e) {
        return failure(500, std::string("服务器错误: ") + e.what());
    }
}

Reply TaskData::read_meta(const SessionTeacher& who, const std::optional<std::string>& target,
                          const std::string& task_path) {
    if (!who.username) return failure(401, "未登录");
    // Only an absent parameter falls back to the caller's own name. An empty one stays empty: a
    // teacher "li" without admin rights then gets the 403, and an admin gets past it to the 400.
    const std::string teacher = target.value_or(*who.username);
    if (teacher != *who.username && !who.is_admin) return failure(403, "无权访问");
    if (teacher.empty()) return failure(400, "根目录模式下需要明确指定教师");
    const workspace::Requester requester{*who.username, who.is_admin};
    const auto folder = workspace::safe_join_path(paths_, requester, task_path, teacher);
    if (!folder) return failure(400, "无效的路径");
    Json body = Json::object();
    body["success"] = true;
    body["meta"] = data::read_meta_file(*folder);
    return ok(std::move(body));
}

Reply TaskData::update_meta(const SessionTeacher& who, const std::optional<std::string>& target,
                            const std::string& task_path, const Json* changes) {
    if (!who.username) return failure(401, "未登录");
    // A write has no fallback to the caller's own folder as read_meta does: the teacher must be
    // named even for one's own task.
    if (!target || target->empty()) return failure(403, "更新元数据必须指定教师");
    if (*target != *who.username && !who.is_admin) return failure(403, "无权操作");
    const workspace::Requester requester{*who.username, who.is_admin};
    const auto folder = workspace::safe_join_path(paths_, requester, task_path, *target);
    if (!folder) return failure(400, "无效的路径");
    if (!changes || !changes->is_object()) return failure(400, "请求数据必须是JSON对象");
    // Merges top-level keys only. Meta {"a":1,"b":2} with changes {"b":3} becomes {"a":1,"b":3}; a
    // nested object is replaced whole, and a null is stored as a null, not taken as a removal.
    const bool saved = store_.task_meta.update_folder_meta(*folder, [&](Json& meta) {
        for (const auto& [key, value] : changes->items()) meta[key] = value;
    });
    if (!saved) return failure(500, "保存失败");
    return done("更新成功");
}

Reply TaskData::delete_task(const SessionTeacher& who, const std::string& task_name) {
    if (!who.username) return failure(401, "未登录");
    const char* kMissing = "任务不存在";
    // A task is one folder directly in the teacher's folder.
    if (!fs::is_plain_name(task_name) || !fs::is_plain_name(*who.username))
        return failure(404, kMissing);
    const stdfs::path base = paths_.template_folder() / fs::from_utf8(*who.username);
    const stdfs::path target = base / fs::from_utf8(task_name);
    // With an error code passed in, a missing target does not throw; its type is simply not
    // directory, which gives the 404.
    std::error_code ec;
    // A link is not a task folder: removing through it would hit whatever it points at.
    if (stdfs::symlink_status(target, ec).type() != stdfs::file_type::directory)
        return failure(404, kMissing);
    // Comes after the existence check, so "data" is a 403 where that folder exists and a 404 where
    // it does not.
    if (is_protected_task_folder(task_name))
        return failure(403, "禁止删除系统保护文件夹“" + task_name + "”，您只能删除其中的文件");
    // Removal is recursive and is not undone on error, so after a 500 part of the folder may
    // already be gone.
    stdfs::remove_all(target, ec);
    if (ec) return failure(500, ec.message());
    return done("任务删除成功");
}

}  // namespace tv::data_platform
