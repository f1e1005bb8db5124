/*
 * Keeps the teacher accounts in one JSON file and answers lookups from a fresh read of it. Loading
 * goes through load_accounts, which creates the folders and a starting file when needed, then
 * read_store, which checks the shape the other methods rely on. Changes go through
 * modify_accounts: a lambda edits a loaded copy and returns whether to save it, and reasons for
 * declining leave it through captured variables that are read afterwards. New passwords are hashed
 * before that step, and a teacher's folders are created or removed after it, outside the mutation
 * lock.
 */
#include "data_manager/accounts.hpp"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <set>
#include <system_error>

#include "common/atomic_write.hpp"
#include "common/crypto.hpp"
#include "common/fs.hpp"
#include "common/log.hpp"
#include "common/time.hpp"
#include "data_manager/teacher_data_writer.hpp"

namespace tv::data {
namespace {

namespace stdfs = std::filesystem;

// The fixed text callers get for a failed save; the system error and the path go to the log in
// write_store.
constexpr std::string_view kSaveFailed = "保存账号数据失败";

// OS errors in the log name the error number, its text and the file:
// "[Errno 13] Permission denied: 'path'".
std::string os_error(int err, const stdfs::path& path) {
    return "[Errno " + std::to_string(err) + "] " + std::generic_category().message(err) + ": '" +
           fs::to_utf8(path) + "'";
}

std::string os_error(const std::error_code& ec, const stdfs::path& path) {
    return os_error(ec.value(), path);
}

// A record that is not an object, lacks the key or holds something other than text counts as no
// match. The is_string test must stay ahead of get_ref, which throws on another type.
bool text_field_is(const Json& record, const char* key, std::string_view value) {
    if (!record.is_object()) return false;
    const auto it = record.find(key);
    return it != record.end() && it->is_string() && it->get_ref<const std::string&>() == value;
}

// The pointer leads into the array, so callers can edit the record in place. It is good until the
// array is resized, replaced or destroyed. With duplicate usernames the first record wins.
Json* first_teacher(Json& teachers, std::string_view username) {
    for (Json& record : teachers) {
        if (text_field_is(record, "username", username)) return &record;
    }
    return nullptr;
}

bool any_teacher_with(const Json& teachers, const char* key, std::string_view value) {
    return std::any_of(teachers.begin(), teachers.end(),
                       [&](const Json& record) { return text_field_is(record, key, value); });
}

// The user name also names folders, so it must be one plain path segment.
bool usable_as_folder_name(std::string_view username) {
    if (username.empty()) return false;
    // These are substring tests: "a..b" is refused just like "..", while "a.b" passes.
    for (std::string_view bad : {"..", "/", "\\", ":"}) {
        if (username.find(bad) != std::string_view::npos) return false;
    }
    // Control characters make names that cannot be typed, shown or logged safely.
    return std::none_of(username.begin(), username.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// Meant for a Modification that is not ok. A save failure gets the fixed text; a load failure
// passes on the loader's own error.
Outcome refusal_of(const Modification& mod) {
    if (mod.failure == Failure::save_failed) {
        return Outcome::refused(Failure::save_failed, std::string(kSaveFailed));
    }
    return Outcome::refused(mod.failure, mod.error);
}

}  // namespace

bool phone_in_use_by_another(const Json& teachers, std::string_view phone,
                             std::string_view username) {
    if (phone.empty() || !teachers.is_array()) return false;
    // A record that has the phone but no text username counts as another account, because the
    // negated test is then true.
    return std::any_of(teachers.begin(), teachers.end(), [&](const Json& record) {
        return text_field_is(record, "phone", phone) &&
               !text_field_is(record, "username", username);
    });
}

bool has_admin(const Json& teachers) {
    return teachers.is_array() && any_teacher_with(teachers, "role", "admin");
}

std::string AccountStore::default_initial_password_from_env() {
    const char* value = std::getenv("DEFAULT_INITIAL_PASSWORD");
    return value ? std::string(value) : std::string(kFallbackInitialPassword);
}

AccountStore::AccountStore(const Paths& paths, std::string default_initial_password)
    : paths_(paths), default_password_(std::move(default_initial_password)) {}

std::filesystem::path AccountStore::accounts_file() const {
    return paths_.data_folder() / "accounts.json";
}

// create_directories reports no error for a folder that already exists, so this can run ahead of
// each load. The first failure ends the loop, and folders made before it stay.
Status AccountStore::ensure_directories() const {
    for (const stdfs::path& dir :
         {paths_.data_folder(), paths_.shared_data_dir(), paths_.template_attachment_folder(),
          paths_.template_folder(), paths_.teach_folder()}) {
        std::error_code ec;
        stdfs::create_directories(dir, ec);
        if (ec) return Status::failure(os_error(ec, dir));
    }
    return Status::success();
}

// The starting store: one account, "teach", with the hashed default password, and no students or
// classes. Its role is "teacher"; ensure_admin is the step that can raise it to administrator.
Json AccountStore::template_store() const {
    Json teach = Json::object();
    teach["username"] = "teach";
    teach["name"] = "教师";
    teach["password"] = crypto::hash_password(default_password_);
    teach["role"] = "teacher";
    teach["phone"] = "";
    teach["subject"] = "语文";
    teach["organization"] = "";
    teach["user_key"] = "";

    Json store = Json::object();
    store["teachers"] = Json::array({std::move(teach)});
    store["students"] = Json::array();
    store["classes"] = Json::array();
    return store;
}

// Reading takes no lock. Saves replace the file by a rename, so a reader meets either the old or
// the new content, never a half-written one.
Result<Json> AccountStore::load_accounts() {
    auto fail = [](const std::string& why) {
        log::line("❌ 加载账号数据失败: " + why);
        return Result<Json>::failure(why);
    };

    if (Status dirs = ensure_directories(); !dirs) return fail(dirs.error());

    std::error_code ec;
    const bool present = stdfs::exists(accounts_file(), ec);
    // An error here means the question could not be answered, which differs from a missing file.
    // Going on would try to write a template where a real store may exist.
    if (ec) return fail(os_error(ec, accounts_file()));
    if (!present) {
        Json store = template_store();
        // Another thread may have created the file meanwhile; its content then wins.
        const WriteStatus written = write_store(store, false);
        // "exists" falls through to read_store, to return what the other thread stored. "written"
        // marks the first start. "failed" also returns the template, from memory; as nothing was
        // stored, a later load that finds no file builds it again.
        if (written != WriteStatus::exists) {
            if (written == WriteStatus::written) created_default_ = true;
            return Result<Json>::success(std::move(store));
        }
    }
    return read_store();
}

// Reads, parses and checks the store. A file that is not valid JSON is copied to a time-stamped
// name but also left in place, so loads go on failing until its content is repaired or replaced.
Result<Json> AccountStore::read_store() {
    auto fail = [](const std::string& why) {
        log::line("❌ 加载账号数据失败: " + why);
        return Result<Json>::failure(why);
    };

    const auto file = accounts_file();
    std::string read_error;
    std::optional<std::string> text = fs::read_file(file, &read_error);
    if (!text) return fail(read_error);

    std::string parse_error;
    std::optional<Json> store = json::try_parse(*text, &parse_error);
    if (!store) {
        if (parse_error.empty()) parse_error = "invalid JSON";
        log::line("❌ CRITICAL: accounts.json 文件损坏，无法解析 JSON: " + parse_error);
        const auto backup =
            paths_.data_folder() / ("accounts.json.corrupted." + timefmt::compact());
        std::string copy_error;
        // The copy is a best effort. Whether it works or not, the caller gets the parse error.
        if (fs::copy_file_keep_time(file, backup, &copy_error)) {
            log::line("📁 已备份损坏文件至: " + fs::to_utf8(backup));
        } else {
            log::line("❌ 备份失败: " + copy_error);
        }
        return Result<Json>::failure(parse_error);
    }

    if (!store->is_object()) return fail("accounts.json 的顶层不是对象");
    // Other methods index these arrays without testing for them, so the guarantee is made here.
    // The elements are not checked, which is why the lookups allow for records that are not
    // objects.
    for (const char* key : {"teachers", "students", "classes"}) {
        const auto it = store->find(key);
        if (it == store->end() || !it->is_array()) {
            return fail(std::string("accounts.json 缺少数组 \"") + key + "\"");
        }
    }
    return Result<Json>::success(std::move(*store));
}

AccountStore::WriteStatus AccountStore::write_store(const Json& store, bool replace) {
    // The text is built before the lock is taken, so the lock covers the file work alone.
    const std::string text = json::dump(store, 2);
    // A fixed temporary name, written by one saver at a time: a leftover from a crash is
    // simply overwritten by the next save.
    const fs::AtomicWriteOptions options{
        .replace = replace, .mode = 0644, .temp = paths_.data_folder() / "accounts.json.tmp"};
    // mutation_lock_ is not enough here: a plain read can also write, when it creates the
    // template, and does so without that lock. accounts_lock_ keeps the two from sharing the
    // temporary file. It is taken after mutation_lock_ when both are held, and the lambda's end
    // releases it before anything is logged.
    const fs::AtomicWriteResult result = [&] {
        std::lock_guard lock(accounts_lock_);
        return fs::write_atomic(accounts_file(), text, options);
    }();
    // "exists" is not logged: with replace false it is an expected answer, meaning another writer
    // came first.
    if (result.status == WriteStatus::failed) {
        log::line("❌ 保存账号数据失败: " + os_error(result.error, result.path));
    }
    return result.status;
}

bool AccountStore::save_accounts(const Json& store) {
    return write_store(store, true) == WriteStatus::written;
}

// The load happens under the lock, so a change sees what the one before it saved. When two threads
// add accounts A and B, the second loads a store that already holds A and writes both. If the load
// came before the lock, both could start from the same store and the later save would drop the
// other's account.
Modification AccountStore::modify_accounts(const std::function<bool(Json& store)>& change) {
    // The mutex is not recursive: a change that came back here, for instance through
    // set_teacher_password, would lock it twice on one thread.
    std::lock_guard lock(mutation_lock_);
    Result<Json> loaded = load_accounts();
    if (!loaded) return {Failure::store_unavailable, loaded.error(), false};
    Json store = std::move(loaded).value();
    // This result is ok() with saved false. It says that the change declined, not why; callers
    // that need the reason keep it in a captured variable.
    if (!change(store)) return {};
    if (!save_accounts(store)) return {Failure::save_failed, std::string(kSaveFailed), false};
    return {Failure::none, {}, true};
}

Result<Json> AccountStore::load_teachers() {
    Result<Json> store = load_accounts();
    if (!store) return store;
    Json result = Json::object();
    // The loaded store belongs to this call and is dropped on return, so the array can be moved
    // out instead of copied.
    result["teachers"] = std::move(store.value()["teachers"]);
    return Result<Json>::success(std::move(result));
}

bool AccountStore::save_teachers(const Json& data) {
    // The contains test must precede the indexing, because operator[] on a const object requires
    // the key to be there.
    if (!data.is_object() || !data.contains("teachers") || !data["teachers"].is_array()) {
        log::line("❌ 保存账号数据失败: 缺少数组 \"teachers\"");
        return false;
    }
    const Modification mod = modify_accounts([&](Json& store) {
        // The whole array is replaced, so data must hold every teacher that is to stay. Students
        // and classes come from the fresh load and are kept.
        store["teachers"] = data["teachers"];
        return true;
    });
    return mod.ok();
}

Result<Json> AccountStore::get_all_teachers() {
    Result<Json> store = load_accounts();
    if (!store) return store;
    return Result<Json>::success(std::move(store.value()["teachers"]));
}

Result<Json> AccountStore::get_teacher_info(std::string_view username) {
    Result<Json> teachers = get_all_teachers();
    if (!teachers) return teachers;
    const Json* record = first_teacher(teachers.value(), username);
    // Null inside a success means that no teacher has this username; a failure means that the
    // store could not be loaded. Callers have to tell the two apart.
    return Result<Json>::success(record ? *record : Json());
}

Result<std::string> AccountStore::get_teacher_name_by_username(std::string_view username) {
    Result<Json> teacher = get_teacher_info(username);
    if (!teacher) return Result<std::string>::failure(teacher.error());
    return Result<std::string>::success(teacher.value().is_null()
                                            ? std::string(username)
                                            : json::string_or(teacher.value(), "name", username));
}

Result<Json> AccountStore::get_teachers_by_subject(std::string_view subject) {
    Result<Json> teachers = get_all_teachers();
    if (!teachers) return teachers;
    Json result = Json::array();
    for (Json& record : teachers.value()) {
        if (!record.is_object()) continue;
        // The fallback "teacher" keeps a record without a role in the list.
        if (json::string_or(record, "subject", "") == subject &&
            json::string_or(record, "role", "teacher") == "teacher") {
            result.push_back(std::move(record));
        }
    }
    return Result<Json>::success(std::move(result));
}

Result<std::vector<std::string>> AccountStore::get_all_subjects() {
    Result<Json> teachers = get_all_teachers();
    if (!teachers) return Result<std::vector<std::string>>::failure(teachers.error());
    std::set<std::string> subjects;  // byte order of UTF-8 is code point order
    for (const Json& record : teachers.value()) {
        // For a record that is not an object, end() stands in for a failed find, so the next test
        // covers both cases.
        const auto it = record.is_object() ? record.find("subject") : record.end();
        if (it != record.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
            subjects.insert(it->get<std::string>());
        }
    }
    return Result<std::vector<std::string>>::success({subjects.begin(), subjects.end()});
}

Result<Json> AccountStore::find_teacher_by_user_key(std::string_view key) {
    // Accounts created without a key hold an empty user_key, which an empty argument would match.
    // This stops that before the search.
    if (key.empty()) return Result<Json>::success(Json());
    Result<Json> teachers = get_all_teachers();
    if (!teachers) return teachers;
    // A key is a secret: every stored key is compared without early exit, so the answer
    // time does not tell how much of a guess was right.
    const Json* found = nullptr;
    for (const Json& record : teachers.value()) {
        if (!record.is_object()) continue;
        const auto it = record.find("user_key");
        if (it == record.end() || !it->is_string()) continue;
        const bool same = crypto::constant_time_equal(it->get_ref<const std::string&>(), key);
        // Testing found after the comparison lets the first of two equal keys win without skipping
        // the comparison of the second.
        if (same && !found) found = &record;
    }
    return Result<Json>::success(found ? *found : Json());
}

Outcome AccountStore::update_teacher_info(std::string_view username, const Json& changes) {
    bool found = false;
    const Modification mod = modify_accounts([&](Json& store) {
        Json* record = first_teacher(store["teachers"], username);
        if (!record) return false;
        found = true;
        if (changes.is_object()) {
            // A key present in changes is copied whatever its value, empty or null included; an
            // absent one leaves the field as it was. Username, password and role are not listed,
            // so they cannot be changed this way.
            for (const char* key :
                 {"name", "phone", "email", "subject", "organization", "user_key"}) {
                if (const auto it = changes.find(key); it != changes.end()) (*record)[key] = *it;
            }
        }
        (*record)["updatedAt"] = timefmt::iso_local();
        return true;
    });
    // The failure test comes first: after a failed load the change never ran and found is still
    // false, which would read as a missing teacher.
    if (!mod.ok()) return refusal_of(mod);
    if (!found) return Outcome::refused(Failure::not_found, "教师不存在");
    return Outcome::success("教师信息更新成功");
}

// Works in two stages: the record is saved first, then the folders and the data file are made. A
// files_failed answer from the second stage therefore means that the account already exists.
Outcome AccountStore::create_teacher_account(const NewTeacher& teacher) {
    if (!usable_as_folder_name(teacher.username)) {
        return Outcome::refused(Failure::invalid_input, "无效的教师用户名");
    }
    // Hashing is slow on purpose: do it before taking the mutation lock.
    const std::string hash =
        crypto::hash_password(teacher.password.empty() ? default_password_ : teacher.password);

    std::optional<Outcome> refusal;
    const Modification mod = modify_accounts([&](Json& store) {
        Json& teachers = store["teachers"];
        // These checks run under the same lock as the save, so two requests for one username
        // cannot both pass. Empty emails and phones are not compared, so several accounts may lack
        // them.
        if (any_teacher_with(teachers, "username", teacher.username)) {
            refusal = Outcome::refused(Failure::conflict, "用户名已存在");
        } else if (!teacher.email.empty() && any_teacher_with(teachers, "email", teacher.email)) {
            refusal = Outcome::refused(Failure::conflict, "邮箱已被注册");
        } else if (!teacher.phone.empty() && any_teacher_with(teachers, "phone", teacher.phone)) {
            refusal = Outcome::refused(Failure::conflict, "手机号已被注册");
        }
        if (refusal) return false;

        const std::string now = timefmt::iso_local();
        Json record = Json::object();
        record["username"] = teacher.username;
        record["password"] = hash;
        record["name"] = teacher.name.empty() ? teacher.username : teacher.name;
        record["phone"] = teacher.phone;
        record["email"] = teacher.email;
        record["role"] = teacher.role;
        record["subject"] = teacher.subject;
        record["organization"] = teacher.organization;
        record["user_key"] = teacher.user_key;
        record["createdAt"] = now;
        record["updatedAt"] = now;
        teachers.push_back(std::move(record));
        return true;
    });
    if (!mod.ok()) return refusal_of(mod);
    if (refusal) return *refusal;

    // The username passed usable_as_folder_name above, so this adds a single segment below the
    // template folder.
    const stdfs::path courseware = paths_.template_folder() / fs::from_utf8(teacher.username);
    for (const stdfs::path& dir :
         {get_teacher_data_dir(paths_, teacher.username), courseware, courseware / "我的第一课"}) {
        std::error_code ec;
        stdfs::create_directories(dir, ec);
        if (ec) {
            const std::string why = "创建教师目录失败: " + os_error(ec, dir);
            log::line("❌ " + why);
            return Outcome::refused(Failure::files_failed, why);
        }
    }
    Json empty_data = Json::object();
    empty_data["assignments"] = Json::array();
    empty_data["submissions"] = Json::array();
    if (!save_teacher_data_to_disk(paths_, teacher.username, empty_data)) {
        return Outcome::refused(Failure::files_failed, "创建教师数据文件失败");
    }
    return Outcome::success("教师账号创建成功");
}

Outcome AccountStore::delete_teacher(std::string_view username,
                                     const std::function<void()>& record_removed) {
    // Set when the removal would leave a store that has an administrator without one. A store that
    // had none to begin with is not held back by this rule.
    bool last_admin = false;
    const Modification mod = modify_accounts([&](Json& store) {
        Json kept = Json::array();
        for (Json& record : store["teachers"]) {
            // Every record with the username goes, duplicates included. The others are copied, not
            // moved, because the original array is still compared with the kept one below.
            if (!text_field_is(record, "username", username)) kept.push_back(record);
        }
        // Equal sizes mean that nothing matched: three records with three kept is an unknown
        // username, three with two kept is a removal.
        if (kept.size() == store["teachers"].size()) return false;
        // Nobody could manage the accounts any more.
        if (has_admin(store["teachers"]) && !has_admin(kept)) {
            last_admin = true;
            return false;
        }
        store["teachers"] = std::move(kept);
        return true;
    });
    if (!mod.ok()) return refusal_of(mod);
    if (last_admin) return Outcome::refused(Failure::conflict, std::string(kLastAdminKept));
    // With failures and the administrator rule dealt with above, an unsaved change can here only
    // mean that no record matched.
    if (!mod.saved) return Outcome::refused(Failure::not_found, "教师账号不存在");
    if (record_removed) record_removed();

    // A user name from a hand-edited file must not lead the removal outside web/data.
    const std::string folder_name = "teacher_" + std::string(username);
    // The test is made on the whole folder name, since that is the segment to be removed. If it
    // fails, the folder step is left out and the deletion still counts as a success.
    if (fs::is_plain_name(folder_name)) {
        const stdfs::path dir = get_teacher_data_dir(paths_, username);
        std::error_code ec;
        // symlink_status looks at the entry itself, so a link whose target is gone still counts as
        // present. remove_all then deletes such a link without following it.
        if (stdfs::exists(stdfs::symlink_status(dir, ec))) {
            stdfs::remove_all(dir, ec);
            if (ec) {
                const std::string why = "删除教师数据目录失败: " + os_error(ec, dir);
                log::line("❌ " + why);
                return Outcome::refused(Failure::files_failed, why);
            }
            log::line("🗑️ 删除教师数据目录: " + fs::to_utf8(dir));
        }
    }
    return Outcome::success("教师账号删除成功");
}

Result<std::string> AccountStore::ensure_admin() {
    std::string promoted;
    const Modification mod = modify_accounts([&](Json& store) {
        Json& teachers = store["teachers"];
        if (any_teacher_with(teachers, "role", "admin")) return false;
        Json* target = first_teacher(teachers, "teach");
        if (!target) {
            // Elements that are not objects are passed over, as they cannot hold a role. If none
            // is left, as with an empty array, nothing is saved and the returned name stays empty.
            const auto it = std::find_if(teachers.begin(), teachers.end(),
                                         [](const Json& record) { return record.is_object(); });
            if (it == teachers.end()) return false;
            target = &*it;
        }
        (*target)["role"] = "admin";
        // Set before the save, so the name is returned even when that save fails.
        promoted = json::string_or(*target, "username", "");
        log::line("🔝 已将 " + promoted + " 设为管理员");
        return true;
    });
    if (mod.failure == Failure::store_unavailable) return Result<std::string>::failure(mod.error);
    return Result<std::string>::success(std::move(promoted));
}

// The password is checked without the mutation lock, so a slow hash does not hold up other
// changes. The lock is needed just for replacing a plain password with its hash.
bool AccountStore::verify_teacher_password(std::string_view username, std::string_view password) {
    // An unknown name costs a hash check too, so the answer's timing does not tell which
    // accounts exist.
    const auto decoy = [password] { return crypto::decoy_password_check(password); };
    Result<Json> teacher = get_teacher_info(username);
    // A failed load, an unknown username and, below, a record without a text password all end in
    // the same decoy check.
    if (!teacher || !teacher.value().is_object()) return decoy();
    const auto it = teacher.value().find("password");
    if (it == teacher.value().end() || !it->is_string()) return decoy();
    const std::string stored = it->get<std::string>();
    if (!crypto::verify_password(password, stored)) return false;
    // A match that is not in hash form is a plain password, which the rest of the method replaces.
    if (crypto::is_password_hash(stored)) return true;

    const std::string hash = crypto::hash_password(password);
    // A failed save was printed; the login still succeeds and the next one re-stores.
    (void)modify_accounts([&](Json& store) {
        Json* record = first_teacher(store["teachers"], username);
        // The record was read before the lock was taken, so the password may have changed since.
        // Comparing it with the stored text again keeps a newly set password from being
        // overwritten by the old one's hash.
        if (!record || !text_field_is(*record, "password", stored)) return false;
        (*record)["password"] = hash;
        return true;
    });
    return true;
}

Outcome AccountStore::set_teacher_password(std::string_view username,
                                           std::string_view new_password) {
    // Hashed before the lock, as in create_teacher_account. The cost is paid even when the teacher
    // turns out not to exist.
    const std::string hash = crypto::hash_password(new_password);
    bool found = false;
    const Modification mod = modify_accounts([&](Json& store) {
        Json* record = first_teacher(store["teachers"], username);
        if (!record) return false;
        found = true;
        (*record)["password"] = hash;
        return true;
    });
    if (!mod.ok()) return refusal_of(mod);
    if (!found) return Outcome::refused(Failure::not_found, "教师不存在");
    return Outcome::success("密码修改成功");
}

}  // namespace tv::data
