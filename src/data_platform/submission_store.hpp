#pragma once
// The data platform's storage: one JSON file per submission under
// 我的课件/<teacher>/data/<task>/, the uploaded files under 我的课件/<teacher>/uploads/<task>/.
// Writers take no lock: every record and upload gets a fresh name claimed exclusively.
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "common/clock.hpp"
#include "common/crypto.hpp"
#include "common/json.hpp"
#include "common/paths.hpp"
#include "data_platform/record_cache.hpp"

namespace tv::data_platform {

inline constexpr std::size_t kDefaultCacheBudget = 256u * 1024 * 1024;
// Largest record file a submission may become (as written, indented).
inline constexpr std::size_t kDefaultMaxRecordBytes = 10u * 1024 * 1024;

// A status and either a JSON body or an already serialised one.
struct Reply {
    Reply() = default;
    Reply(int status, Json body, std::string raw = {},
          std::shared_ptr<const std::string> shared = {})
        : status(status), body(std::move(body)), raw(std::move(raw)), shared(std::move(shared)) {}

    int status = 200;
    Json body;
    std::string raw;                            // used when not empty
    std::shared_ptr<const std::string> shared;  // a rendered answer kept for others; first
};

// {"success": false, "message": message} with that status.
Reply failure(int status, std::string message);

struct Upload {
    std::string original_name;
    std::string_view data;  // view into the request body
};

struct Submission {
    Json teacher;      // as sent; null when absent
    Json activity_id;  // `activity_id`, else `task`
    Json student_id;
    Json rest = Json::object();  // the remaining fields in the order received
    std::vector<Upload> uploads;
};

struct ListQuery {
    std::string teacher;  // "" when neither the parameter nor a session gives one
    std::optional<std::string> activity_id;
    std::optional<std::string> student_id;
    long long limit = 100;
    long long offset = 0;
};

// The upload extensions a submission may carry.
bool allowed_upload(std::string_view filename);
// The text after the last "/" or "\" of an activity identifier.
std::string task_name_of(std::string_view activity_id);
// A record file name's student part: characters a file name cannot hold become "_".
std::string file_safe_student(std::string_view student);
// file_safe_student cut (at a character boundary) so that the record's file name stays
// within the file systems' name limit.
std::string record_name_student(std::string_view student);
// A student identifier a record may carry: at most 100 code points, no control characters.
bool usable_student_id(std::string_view student);

class SubmissionStore {
  public:
    explicit SubmissionStore(Paths paths, std::size_t cache_budget = kDefaultCacheBudget,
                             std::size_t max_record_bytes = kDefaultMaxRecordBytes,
                             const Clock& clock = real_clock());

    // 我的课件/<teacher> resolved, when the name holds no "..", "/" or "\" and it lies
    // inside the courseware root (the root itself does not count). An answer is kept for a
    // second: a class submitting at once costs one look at the teacher's folder, not one
    // each.
    std::optional<std::filesystem::path> safe_teacher_path(std::string_view teacher) const;

    Reply submit(const Submission& s);
    Reply list(const ListQuery& q);
    // session_teacher: nullopt when nobody is logged in.
    Reply remove(const std::optional<std::string>& session_teacher, bool session_is_admin,
                 const Json* body);

    const RecordCache& cache() const { return cache_; }

  private:
    // submit() in its steps: the names checked, the uploads stored, the record written.
    struct Checked;
    std::variant<Checked, Reply> check(const Submission& s) const;
    Json store_uploads(const Submission& s, const Checked& c,
                       const std::filesystem::path& upload_dir, const std::string& stamp);
    std::string write_record(const std::filesystem::path& data_dir, bool known,
                             const std::string& prefix, const std::string& text,
                             const Json& record);

    // Task folders this process made or found: a submission to them creates nothing.
    bool folder_known(const std::filesystem::path& dir) const;
    void remember_folder(const std::filesystem::path& dir, bool known);

    Paths paths_;
    const Clock& clock_;  // the age of the teacher folder answers kept
    RecordCache cache_;
    mutable std::mutex folders_lock_;
    std::unordered_set<std::string> known_folders_;

    // Listings as sent, per task and page, for the version of the task's records they were
    // made from (held, so its address is never another version's); a change to the task
    // gives a new version and drops them.
    using PageKey = std::tuple<std::optional<std::string>, long long, long long>;
    struct Rendered {
        RecordList version;
        std::map<PageKey, std::shared_ptr<const std::string>> pages;
    };
    std::shared_ptr<const std::string> rendered(const std::string& task, const RecordList& version,
                                                const PageKey& page);
    void keep_rendered(const std::string& task, const RecordList& version, const PageKey& page,
                       std::shared_ptr<const std::string> body);
    std::mutex rendered_lock_;
    std::unordered_map<std::string, Rendered> rendered_;
    std::size_t rendered_bytes_ = 0;
    std::size_t max_record_bytes_;
    mutable std::mutex root_lock_;
    mutable std::string resolved_root_;  // the courseware root with links resolved, found once
    struct TeacherDir {
        std::optional<std::filesystem::path> path;
        Clock::Steady::time_point checked;
    };
    mutable std::unordered_map<std::string, TeacherDir> teacher_dirs_;  // under root_lock_
    // Names for stored records and uploads: secure random bytes drawn a block at a time.
    crypto::RandomPool name_random_;
};

}  // namespace tv::data_platform
