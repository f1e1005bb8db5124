#pragma once
// The account store: web/data/accounts.json holds every teacher account, class student and
// class. There is no cache: each operation reads the file afresh and each change rewrites it.
#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/atomic_write.hpp"
#include "common/json.hpp"
#include "common/paths.hpp"
#include "data_manager/result.hpp"

namespace tv::data {

inline constexpr std::string_view kFallbackInitialPassword = "860297";

// Arguments of create_teacher_account, in the order the operation takes them.
struct NewTeacher {
    std::string username{};
    std::string password{};  // empty: the default initial password
    std::string name{};      // empty: the username
    std::string phone{};
    std::string role = "teacher";
    std::string subject{};
    std::string email{};
    std::string organization{};
    std::string user_key{};
};

// Result of a load-change-save step: failure is none, store_unavailable or save_failed.
struct [[nodiscard]] Modification {
    Failure failure = Failure::none;
    std::string error;   // the load failure, or "保存账号数据失败"
    bool saved = false;  // false when the change reported that nothing changed
    bool ok() const noexcept { return failure == Failure::none; }
};

// True when the phone is not empty and an account other than `username` already has it.
// Takes the store's `teachers` array, so it can run inside a load-change-save step.
bool phone_in_use_by_another(const Json& teachers, std::string_view phone,
                             std::string_view username);
// True when some account has role "admin".
bool has_admin(const Json& teachers);

inline constexpr std::string_view kLastAdminKept = "至少需要保留一名管理员账号";

class AccountStore {
  public:
    // DEFAULT_INITIAL_PASSWORD, or "860297" when unset.
    static std::string default_initial_password_from_env();

    explicit AccountStore(const Paths& paths, std::string default_initial_password =
                                                  default_initial_password_from_env());
    AccountStore(const AccountStore&) = delete;
    AccountStore& operator=(const AccountStore&) = delete;

    const std::string& default_initial_password() const noexcept { return default_password_; }
    std::filesystem::path accounts_file() const;

    // Creates web/data, web/data/shared, uploads/template_attachments, 我的课件 and 我的课件/teach.
    Status ensure_directories() const;

    // The whole store. A missing file is created from the template; a file that cannot be
    // parsed is copied aside and fails the load; a store lacking one of the arrays
    // `teachers`, `students`, `classes` fails the load.
    Result<Json> load_accounts();
    // True once this store has created the account file from the template (a first start).
    bool created_default_store() const noexcept { return created_default_.load(); }
    // Atomic: accounts.json.tmp is written, synced and renamed over accounts.json under the
    // accounts lock. False (and the line printed) on failure; the previous file then stays.
    bool save_accounts(const Json& store);

    // Load, change, save as one step under the mutation lock, so overlapping changes never
    // lose one another. `change` returns false when it changed nothing (no save is made); it
    // must not call the store's changing operations.
    Modification modify_accounts(const std::function<bool(Json& store)>& change);

    // {"teachers": [...]}
    Result<Json> load_teachers();
    // Replaces the teacher array with data["teachers"] and saves.
    bool save_teachers(const Json& data);

    Result<Json> get_all_teachers();
    // The first record with that username, or null.
    Result<Json> get_teacher_info(std::string_view username);
    // The record's `name` (an empty one included), or the username when no teacher has it.
    Result<std::string> get_teacher_name_by_username(std::string_view username);
    // Teachers of that subject whose role is "teacher" (administrators are left out).
    Result<Json> get_teachers_by_subject(std::string_view subject);
    // Distinct non-empty subjects, sorted by code point.
    Result<std::vector<std::string>> get_all_subjects();
    // The first record whose `user_key` equals key, or null; an empty key finds nothing.
    Result<Json> find_teacher_by_user_key(std::string_view key);

    // Copies name, phone, email, subject, organization and user_key present in changes.
    Outcome update_teacher_info(std::string_view username, const Json& changes);
    Outcome create_teacher_account(const NewTeacher& teacher);
    // Keeps the teacher's courseware folder and classes; removes web/data/teacher_<username>.
    // Refuses to remove the last administrator. `record_removed` runs after the account
    // file was written and before the data folder goes (the data cache forgets the teacher
    // there, so no later save brings the folder back).
    Outcome delete_teacher(std::string_view username,
                           const std::function<void()>& record_removed = {});

    // Makes "teach", else the first teacher, an administrator when none exists. The value
    // is the promoted username, or "" when nothing changed. A failed save is printed by
    // save_accounts and does not fail this step: the next start tries again.
    Result<std::string> ensure_admin();

    // True when the password matches the first record with that username. A plain password
    // from an older file that matches is re-stored hashed. False when the store cannot load.
    bool verify_teacher_password(std::string_view username, std::string_view password);
    Outcome set_teacher_password(std::string_view username, std::string_view new_password);

  private:
    using WriteStatus = fs::AtomicWriteResult::Status;
    // replace false: an existing file is kept and the answer is `exists`.
    WriteStatus write_store(const Json& store, bool replace);
    Result<Json> read_store();
    Json template_store() const;

    Paths paths_;
    std::string default_password_;
    std::atomic<bool> created_default_{false};
    std::mutex accounts_lock_;  // one writer of accounts.json.tmp at a time
    std::mutex mutation_lock_;  // one load-change-save sequence at a time
};

}  // namespace tv::data
