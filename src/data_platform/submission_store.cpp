/*
 * Stores, lists and deletes submissions as files below a teacher's folder. submit checks the
 * names, measures the record, stores the uploads, writes the record that names them and tells the
 * record cache. list takes its records from that cache and keeps the finished answer text, so a
 * repeated request for unchanged records gets the same string back. remove deletes a record's
 * attachments before the record itself. All three get the teacher's folder from safe_teacher_path.
 * The known folders, the rendered pages and the teacher paths each have their own mutex.
 */
#include "data_platform/submission_store.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <limits>
#include <stdexcept>
#include <system_error>
#include <variant>

#include "common/crypto.hpp"
#include "common/file_names.hpp"
#include "common/fs.hpp"
#include "common/json_limits.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "common/time.hpp"

namespace tv::data_platform {
namespace stdfs = std::filesystem;
namespace {

// Identifiers as text: strings as they are, numbers in their JSON form.
std::optional<std::string> as_text(const Json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_number()) return v.dump();
    // Other kinds, such as true or a list, have no text form: check() then refuses the submission,
    // and remove() is left with an empty task name and answers 404.
    return std::nullopt;
}

}  // namespace

bool usable_student_id(std::string_view student) {
    if (text::length(student) > names::kMaxNameLength) return false;
    for (char32_t cp : text::to_u32(student))
        if (names::is_control(cp)) return false;
    return true;
}

Reply failure(int status, std::string message) {
    Json body = Json::object();
    body["success"] = false;
    body["message"] = std::move(message);
    return {status, std::move(body), {}, {}};
}

bool allowed_upload(std::string_view filename) {
    static constexpr std::string_view kAllowed[] = {"txt",  "pdf", "png",  "jpg", "jpeg",
                                                    "gif",  "doc", "docx", "zip", "ppt",
                                                    "pptx", "xls", "xlsx", "rar"};
    return names::allowed_file(filename, kAllowed);
}

std::string task_name_of(std::string_view activity_id) {
    // "math/hw1" gives "hw1" and "hw1" stays as it is, but "math/" gives "", as nothing follows
    // the slash. Callers must refuse an empty result, "." and ".." themselves.
    const auto cut = activity_id.find_last_of("/\\");
    return std::string(cut == std::string_view::npos ? activity_id : activity_id.substr(cut + 1));
}

std::string file_safe_student(std::string_view student) {
    std::string out;
    out.reserve(student.size());
    for (char c : student) {
        const auto u = static_cast<unsigned char>(c);
        // Bytes from 0x80 up pass unchanged, so multi-byte UTF-8 characters stay whole. "a/b:c"
        // becomes "a_b_c". Two students may end up with the same text; the record itself keeps the
        // real identifier and the random part keeps file names apart.
        const bool bad = u < 0x20 || u == 0x7f ||
                         std::string_view("/\\:*?\"<>|").find(c) != std::string_view::npos;
        out.push_back(bad ? '_' : c);
    }
    return out;
}

// The bytes set aside are 15 for the stamp, two underscores, 8 hex digits from four random bytes
// and 5 for ".json", 30 in all.
std::string record_name_student(std::string_view student) {
    // <stamp>_<student>_<rand8>.json within the file systems' 255-byte limit.
    constexpr std::size_t kRoom = names::kMaxNameBytes - (15 + 1 + 1 + 8 + 5);
    std::string safe = file_safe_student(student);
    if (safe.size() <= kRoom) return safe;
    // UTF-8 continuation bytes have the form 10xxxxxx, so the cut moves back until it stands on
    // the first byte of a character. If a three-byte character starts at kRoom - 1, the cut falls
    // on its second byte, moves back by one, and the character is dropped whole.
    std::size_t cut = kRoom;
    while (cut > 0 && (static_cast<unsigned char>(safe[cut]) & 0xC0) == 0x80) --cut;
    safe.resize(cut);
    return safe;
}

SubmissionStore::SubmissionStore(Paths paths, std::size_t cache_budget,
                                 std::size_t max_record_bytes, const Clock& clock)
    : paths_(std::move(paths)),
      clock_(clock),
      cache_(cache_budget, clock),
      max_record_bytes_(max_record_bytes) {}

// The lock covers the lookup and the update but not the look at the teacher's folder, so a slow
// disk does not hold up requests whose answer is kept. Two threads may check the same name at
// once; the later result simply replaces the earlier.
std::optional<stdfs::path> SubmissionStore::safe_teacher_path(std::string_view teacher) const {
    // The explicit length 3 makes the NUL part of the searched set; without it the literal would
    // end before the NUL.
    if (teacher.empty() || teacher.find("..") != std::string_view::npos ||
        teacher.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos)
        return std::nullopt;
    if (teacher == ".") return std::nullopt;  // the courseware root itself
    constexpr auto kRecheck = std::chrono::seconds(1);
    constexpr std::size_t kMaxKept = 1024;
    const auto now = clock_.steady_now();
    std::string root;
    {
        std::lock_guard lock(root_lock_);
        // Refusals are kept like paths, so a nullopt may come from here too. A link put in place
        // or removed is noticed once the entry is a second old.
        if (auto it = teacher_dirs_.find(std::string(teacher));
            it != teacher_dirs_.end() && now - it->second.checked < kRecheck)
            return it->second.path;
        // Resolved at first use and then kept for the life of the store, so a later change to
        // links above the root is not followed.
        if (resolved_root_.empty())
            resolved_root_ = fs::to_utf8(fs::resolve(paths_.template_folder()));
        root = resolved_root_;
    }
    std::optional<stdfs::path> path = fs::from_utf8(root) / fs::from_utf8(teacher);
    // The name is one plain segment: only a link in its place can lead elsewhere.
    struct stat st {};
    // lstat looks at the link itself, not its target. When nothing exists under the name, the
    // plain path is returned, which lets a teacher's first submission create the folder.
    if (::lstat(path->c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        path = fs::resolve(*path);
        // A link may lead to another place inside the root. One to the root itself is refused, as
        // it would make the whole courseware look like a single teacher's folder.
        if (*path == fs::from_utf8(root) || !fs::is_inside(fs::from_utf8(root), *path))
            path.reset();
    }
    std::lock_guard lock(root_lock_);
    // Emptying the whole map keeps it bounded however many names are asked for, and costs only a
    // new check for each.
    if (teacher_dirs_.size() >= kMaxKept) teacher_dirs_.clear();
    teacher_dirs_[std::string(teacher)] = TeacherDir{path, now};
    return path;
}

constexpr const char* kRecordTooLarge = "提交的数据过大，超过服务器允许的单条记录大小";

// A submission's names once checked: who it is for, the task's folder name, the student.
struct SubmissionStore::Checked {
    std::string teacher;
    std::string task;
    std::string student;
    stdfs::path teacher_dir;
};

// The first rule broken decides the message, and nothing is written here. list() and remove() do
// not apply the name rules below, only safe_teacher_path and the task name test, so they can reach
// folders whose names a submission could not use.
std::variant<SubmissionStore::Checked, Reply> SubmissionStore::check(const Submission& s) const {
    // Every upload is checked before anything is written.
    for (const auto& u : s.uploads)
        if (!allowed_upload(u.original_name))
            return failure(400, "文件类型不允许: " + u.original_name);

    const char* kMissingFields = "缺少必要字段: teacher, activity_id/task, student_id";
    if (!json::truthy(s.teacher) || !json::truthy(s.activity_id) || !json::truthy(s.student_id))
        return failure(400, kMissingFields);
    const auto activity = as_text(s.activity_id);
    const auto student = as_text(s.student_id);
    if (!activity || !student) return failure(400, kMissingFields);
    std::string task = task_name_of(*activity);
    // An empty task name would put records beside the task folders.
    if (task.empty() || task == "." || task == "..") return failure(400, kMissingFields);
    // Unlike the activity and the student, a teacher sent as a number is refused, not turned into
    // text.
    if (!s.teacher.is_string()) return failure(400, "无效的教师用户名");
    std::string teacher = s.teacher.get<std::string>();
    // Teacher and task become folders: names that Windows cannot hold or that hide what they
    // are (device names, trailing dots, control characters, very long names) get none.
    if (!names::is_safe_teacher_name(teacher)) return failure(400, "无效的教师用户名");
    // The test above judges the name alone; this one also looks at where it leads on disk.
    const auto teacher_dir = safe_teacher_path(teacher);
    if (!teacher_dir) return failure(400, "无效的教师用户名");
    if (!names::is_safe_name(task)) return failure(400, "无效的任务名称");
    if (!usable_student_id(*student)) return failure(400, "无效的学生ID");
    return Checked{std::move(teacher), std::move(task), *student, *teacher_dir};
}

namespace {

// The stored record: the server's fields first, then what the student sent in its order.
Json build_record(const Submission& s, const std::string& teacher, const std::string& task) {
    Json record = Json::object();
    record["teacher"] = teacher;
    record["activity_id"] = s.activity_id;
    record["task_name"] = task;
    record["student_id"] = s.student_id;
    record["_server_timestamp"] = timefmt::iso_local();
    // Present even without uploads, as an empty list; submit() replaces it once the files are
    // stored.
    record["_files"] = Json::array();
    for (const auto& [key, value] : s.rest.items()) {
        // The route's readers have already dropped these keys; the test repeats it for a
        // Submission filled in some other way, where they would overwrite the fields set above.
        if (key == "teacher" || key == "activity_id" || key == "task" || key == "student_id")
            continue;
        // The server's list of stored files stays: deletion removes what it names.
        if (key == "_files") continue;
        record[key] = value;
    }
    return record;
}

}  // namespace

Json SubmissionStore::store_uploads(const Submission& s, const Checked& c,
                                    const stdfs::path& upload_dir, const std::string& stamp) {
    Json files = Json::array();
    for (const auto& u : s.uploads) {
        // The dereference relies on check() having passed each name through allowed_upload. The
        // sender's name supplies only the extension: "Essay.PDF" is saved as the stamp, eight hex
        // digits and ".pdf".
        const std::string ext = text::lower(*names::extension_of(u.original_name));
        std::string saved, error;
        if (!fs::create_file_exclusive(
                upload_dir,
                [&] { return stamp + "_" + crypto::hex(name_random_.bytes(4)) + "." + ext; },
                u.data, &saved, &error))
            throw std::runtime_error(error);
        Json entry = Json::object();
        entry["original_name"] = u.original_name;
        entry["saved_name"] = saved;
        entry["size"] = u.data.size();
        entry["url"] = "/我的课件/" + c.teacher + "/uploads/" + c.task + "/" + saved;
        files.push_back(std::move(entry));
    }
    return files;
}

std::string SubmissionStore::write_record(const stdfs::path& data_dir, bool known,
                                          const std::string& prefix, const std::string& text,
                                          const Json& record) {
    std::string name, error;
    struct ::stat written {};
    // Random bytes are drawn anew whenever a name is made, so the second attempt below does not
    // depend on the first one's name.
    const auto write = [&] {
        return fs::create_file_exclusive(
            data_dir, [&] { return prefix + crypto::hex(name_random_.bytes(4)) + ".json"; }, text,
            &name, &error, &written);
    };
    bool stored = write();
    // known is what submit() found before it made any folder. When it is false the folder was
    // created a moment ago, so a failure has another cause and is not tried again.
    if (!stored && known) {
        // The folder was removed since it was made (a task deleted): make it anew.
        remember_folder(data_dir, false);
        stdfs::create_directories(data_dir);
        remember_folder(data_dir, true);
        stored = write();
    }
    if (!stored) throw std::runtime_error(error);
    // Reached only after a successful write, so the cache is not told of a record that failed to
    // reach the disk.
    cache_.note_written(data_dir, name, written, record);
    return name;
}

// Refusals by check() and by the size test come back before anything is created on disk; an
// exception from the later steps becomes a 500.
Reply SubmissionStore::submit(const Submission& s) {
    auto checked = check(s);
    if (auto* refused = std::get_if<Reply>(&checked)) return std::move(*refused);
    const Checked& c = std::get<Checked>(checked);
    try {
        const stdfs::path data_dir = c.teacher_dir / "data" / fs::from_utf8(c.task);
        const stdfs::path upload_dir = c.teacher_dir / "uploads" / fs::from_utf8(c.task);
        Json record = build_record(s, c.teacher, c.task);
        // Measured before anything is written, so a refused record leaves no uploads behind;
        // each stored file's entry adds well under a kilobyte.
        const std::size_t file_entries = s.uploads.size() * 1024;
        std::optional<std::string> text;
        // The comparison also protects the unsigned subtraction, which would wrap to a huge limit.
        // With the default 10485760 bytes and three uploads, 3072 are set aside and the record may
        // take 10482688. When the uploads use up the limit, text stays empty and the answer is
        // 413.
        if (file_entries < max_record_bytes_)
            text = json::dump_within(record, max_record_bytes_ - file_entries);
        if (!text) return failure(413, kRecordTooLarge);
        // The records' folder is made at a task's first submission; later ones look it up in
        // memory. The uploads folder is made only when files come (a rare, costly submission),
        // so a task answered without files has none.
        const bool known = folder_known(data_dir);
        if (!known) {
            stdfs::create_directories(data_dir);
            remember_folder(data_dir, true);
        }
        // One stamp serves the record and its uploads, so the names of files that belong together
        // begin alike.
        const std::string stamp = timefmt::stamp();
        // Without files the record stands as measured; with them it is written out again.
        if (!s.uploads.empty()) {
            stdfs::create_directories(upload_dir);
            // The uploads go first, so a record that a listing can see names files that are
            // already stored.
            record["_files"] = store_uploads(s, c, upload_dir, stamp);
            text = json::dump(record, 2);
        }
        // The record keeps the whole identifier; its file name only as much as fits.
        const std::string prefix = stamp + "_" + record_name_student(c.student) + "_";
        const std::string name = write_record(data_dir, known, prefix, *text, record);

        Json body = Json::object();
        body["success"] = true;
        body["message"] = "提交成功";
        body["filename"] = name;
        body["file_count"] = s.uploads.size();
        return {201, std::move(body), {}, {}};
    } catch (const std::exception& e) {
        // The log gets the whole story; the answer no server path.
        log::line(std::string("❌ 保存提交失败: ") + e.what());
        return failure(500, "服务器错误: " + fs::public_reason(e));
    }
}

// Answers from memory without looking at the disk. It can be out of date when a folder has been
// deleted, which write_record() makes good.
bool SubmissionStore::folder_known(const stdfs::path& dir) const {
    std::lock_guard lock(folders_lock_);
    return known_folders_.count(dir.native()) != 0;
}

void SubmissionStore::remember_folder(const stdfs::path& dir, bool known) {
    constexpr std::size_t kMaxKnown = 10'000;  // a few classes' worth of tasks
    std::lock_guard lock(folders_lock_);
    if (!known) {
        known_folders_.erase(dir.native());
        return;
    }
    // Forgetting everything is harmless to the data: the next submission to each task calls
    // create_directories, which leaves an existing folder alone.
    if (known_folders_.size() >= kMaxKnown) known_folders_.clear();
    known_folders_.insert(dir.native());
}

Reply SubmissionStore::list(const ListQuery& q) {
    try {
        if (q.teacher.empty()) return failure(400, "缺少教师参数");
        if (!q.activity_id || q.activity_id->empty()) return failure(400, "缺少 activity_id 参数");
        const auto teacher_dir = safe_teacher_path(q.teacher);
        if (!teacher_dir) return failure(400, "无效的教师用户名");
        const std::string task = task_name_of(*q.activity_id);
        if (task.empty() || task == "." || task == "..")
            return failure(400, "缺少 activity_id 参数");

        const stdfs::path folder = *teacher_dir / "data" / fs::from_utf8(task);
        RecordList records = cache_.sorted_records(folder);
        // The student is part of the key, and no filter differs from an empty one: the first lists
        // all records, the second only those whose student text is "".
        const PageKey page{q.student_id, q.offset, q.limit};
        if (auto kept = rendered(folder.native(), records, page)) return {200, nullptr, {}, kept};
        // These are bare pointers into records, which is held until the answer is built, so a
        // change to the task meanwhile cannot free them.
        std::vector<const CachedRecord*> kept;
        kept.reserve(records->size());
        for (const auto& r : *records) {
            // A record whose student identifier is not text cannot match a filter; it shows up
            // only in unfiltered listings.
            if (q.student_id && (!r->student_is_text || r->student_id != *q.student_id)) continue;
            kept.push_back(r.get());
        }
        // A negative offset counts from the end once, so that -1 is the last record whatever
        // the limit; the page then runs forward from there.
        const auto total = static_cast<long long>(kept.size());
        // With 50 records, offset -1 and limit 100, start is 49 and stop 149, which leaves just
        // the last record. Offset -80 would give -30 and is raised to 0.
        const long long start = q.offset < 0 ? std::max(0LL, total + q.offset) : q.offset;
        long long stop = 0;
        // Overflow of a signed sum is undefined in C++, and both numbers come from the request.
        // Offset 5 with the largest possible limit pins stop to the maximum, so the page runs to
        // the end.
        if (__builtin_add_overflow(start, q.limit, &stop))
            stop = q.limit > 0 ? std::numeric_limits<long long>::max()
                               : std::numeric_limits<long long>::min();
        const auto range = text::slice_range(kept.size(), start, stop);
        std::string out = "{\"success\":true,\"total\":" + std::to_string(kept.size()) +
                          ",\"offset\":" + std::to_string(q.offset) +
                          ",\"limit\":" + std::to_string(q.limit) + ",\"submissions\":[";
        // Room for the closing "]}" and a comma per record, so the text is built in one
        // allocation. The records' kept JSON text is joined as it stands, with no serialising
        // again.
        std::size_t size = out.size() + 2;
        for (std::size_t i = range.begin; i < range.end; ++i) size += kept[i]->json.size() + 1;
        out.reserve(size);
        for (std::size_t i = range.begin; i < range.end; ++i) {
            if (i != range.begin) out.push_back(',');
            out += kept[i]->json;
        }
        out += "]}";
        auto body = std::make_shared<const std::string>(std::move(out));
        // Kept under the records it was made from, not under whatever is current by now, so a
        // change during the building cannot pass old text off as new.
        keep_rendered(folder.native(), records, page, body);
        return {200, nullptr, {}, std::move(body)};
    } catch (const std::exception& e) {
        log::line(std::string("❌ 读取提交记录失败: ") + e.what());
        return failure(500, "服务器错误: " + fs::public_reason(e));
    }
}

std::shared_ptr<const std::string> SubmissionStore::rendered(const std::string& task,
                                                             const RecordList& version,
                                                             const PageKey& page) {
    std::lock_guard lock(rendered_lock_);
    auto it = rendered_.find(task);
    // Versions are compared as pointers, not by content. A page of an older version counts as not
    // found; its entry stays until keep_rendered() replaces it.
    if (it == rendered_.end() || it->second.version != version) return nullptr;
    auto p = it->second.pages.find(page);
    return p == it->second.pages.end() ? nullptr : p->second;
}

// Throughout, rendered_bytes_ must equal the summed sizes of all pages in rendered_, so each
// removal and insertion adjusts it under the same lock.
void SubmissionStore::keep_rendered(const std::string& task, const RecordList& version,
                                    const PageKey& page, std::shared_ptr<const std::string> body) {
    // Enough for the pages a few classes' teachers poll; past it everything is made anew.
    constexpr std::size_t kBudget = 64u << 20;
    constexpr std::size_t kPagesPerTask = 16;
    // Each holds its task's records too, which the record cache may have let go.
    constexpr std::size_t kTasks = 64;
    std::lock_guard lock(rendered_lock_);
    // A 65th task empties the map; a task that already has an entry does not trigger this, as it
    // adds none.
    if (rendered_.size() >= kTasks && !rendered_.count(task)) {
        rendered_.clear();
        rendered_bytes_ = 0;
    }
    auto& r = rendered_[task];
    const auto drop_pages = [&] {
        for (const auto& [key, kept] : r.pages) rendered_bytes_ -= kept->size();
        r.pages.clear();
    };
    // A task seen for the first time has a null version, so it takes this path too, with no pages
    // to drop.
    if (r.version != version) {
        drop_pages();
        r.version = version;
    }
    // With sixteen pages kept, the next call for this task starts its set afresh; other tasks keep
    // theirs.
    if (r.pages.size() >= kPagesPerTask) drop_pages();
    if (rendered_bytes_ + body->size() > kBudget) {
        // Clearing the map destroys the entry r refers to, so neither r nor drop_pages may be used
        // from here on; the entry is looked up again. A body larger than the whole budget is still
        // kept, alone.
        rendered_.clear();
        rendered_bytes_ = 0;
        auto& fresh = rendered_[task];
        fresh.version = version;
        // The size has to be read before body is moved from on the next line.
        rendered_bytes_ += body->size();
        fresh.pages.emplace(page, std::move(body));
        return;
    }
    // Two requests may have rendered the same page at once. emplace then keeps the first, and the
    // bytes are not counted twice.
    if (r.pages.emplace(page, body).second) rendered_bytes_ += body->size();
}

Reply SubmissionStore::remove(const std::optional<std::string>& session_teacher,
                              bool session_is_admin, const Json* body) {
    if (!session_teacher) return failure(401, "未登录");
    if (!body || !body->is_object()) return failure(400, "缺少必要参数");
    const Json& b = *body;
    const Json teacher_v = b.value("teacher", Json());
    const Json activity_v = b.value("activity_id", Json());
    const Json names_v = b.value("filenames", Json());
    if (!json::truthy(teacher_v) || !json::truthy(activity_v) || !json::truthy(names_v) ||
        !teacher_v.is_string() || !names_v.is_array())
        return failure(400, "缺少必要参数");
    const std::string teacher = teacher_v.get<std::string>();
    // Teachers may delete only their own records; an admin may name another teacher.
    if (teacher != *session_teacher && !session_is_admin)
        return failure(403, "无权删除其他教师的数据");
    const auto teacher_dir = safe_teacher_path(teacher);
    if (!teacher_dir) return failure(400, "无效的教师用户名");
    const auto activity = as_text(activity_v);
    const std::string task = activity ? task_name_of(*activity) : "";
    const stdfs::path data_dir = *teacher_dir / "data" / fs::from_utf8(task);
    const stdfs::path upload_dir = *teacher_dir / "uploads" / fs::from_utf8(task);
    std::error_code ec;
    // The name tests come first, so an empty task or ".." is refused before the disk is asked.
    // Passing ec makes a failed look count as no folder instead of throwing.
    if (task.empty() || task == "." || task == ".." || !stdfs::is_directory(data_dir, ec))
        return failure(404, "任务数据目录不存在");

    Json deleted = Json::array();
    Json errors = Json::array();
    // Each name stands alone: a failure is noted in errors and the loop goes on, and the status
    // stays 200. Of three names with one missing, two are deleted and one is reported.
    for (const auto& n : names_v) {
        const std::string name = n.is_string() ? n.get<std::string>() : n.dump();
        const stdfs::path file = data_dir / fs::from_utf8(name);
        // A name must be a single path segment, or it could point outside the task's folder. An
        // entry that is not a string is refused too; its JSON text serves only for the message.
        if (!n.is_string() || name.empty() || name == "." || name == ".." ||
            name.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos ||
            !stdfs::is_regular_file(file, ec)) {
            errors.push_back(name + ": 文件不存在");
            continue;
        }
        auto record = json::read_file(file);
        // A record that cannot be read stays on disk, since its attachments could not be found
        // without it.
        if (!record) {
            errors.push_back(name + ": 无法解析提交文件");
            continue;
        }
        if (record->is_object() && record->contains("_files") && (*record)["_files"].is_array()) {
            for (const auto& entry : (*record)["_files"]) {
                if (!entry.is_object() || !entry.contains("saved_name") ||
                    !entry["saved_name"].is_string())
                    continue;
                const std::string saved = entry["saved_name"].get<std::string>();
                // The name comes from a stored file, so it is checked again before it is joined to
                // the uploads folder.
                if (!fs::is_plain_name(saved)) continue;
                const stdfs::path attachment = upload_dir / fs::from_utf8(saved);
                // symlink_status does not follow links, so a link whose target is gone still
                // counts as present and is removed. An attachment that no longer exists is skipped
                // quietly.
                if (!stdfs::exists(stdfs::symlink_status(attachment, ec))) continue;
                // An attachment that cannot be deleted is only logged; the record is still
                // removed.
                if (!stdfs::remove(attachment, ec) && ec)
                    log::line("⚠️ 删除附件失败 " + fs::to_utf8(attachment) + ": " +
                              ec.message());
            }
        }
        // The record goes last: if the work stops halfway, it still names its attachments and the
        // deletion can be repeated. A false result with no error means the file vanished in the
        // meantime, which is reported as not found.
        if (stdfs::remove(file, ec) && !ec) {
            deleted.push_back(name);
        } else {
            errors.push_back(name + ": " + (ec ? ec.message() : std::string("文件不存在")));
        }
    }
    Json answer = Json::object();
    answer["success"] = true;
    answer["deleted"] = deleted;
    answer["errors"] = errors;
    answer["message"] = "成功删除 " + std::to_string(deleted.size()) + " 条记录";
    return {200, std::move(answer), {}, {}};
}

}  // namespace tv::data_platform
