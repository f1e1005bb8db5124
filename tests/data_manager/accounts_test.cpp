/*
 * Checks the account store through real files in a test folder: a test places an accounts.json or
 * lets the store create one, calls the store, and then reads back the file, the teacher folders
 * and the printed log. The fixture builds one store per test, and its helpers read and write the
 * JSON without going through that store. Several tests rewrite the file between calls, so the
 * store has to work from what the file holds at the time of a call. printed() hands over the
 * output gathered since its last call, which is why tests also call it just to discard earlier
 * output.
 */
#include "data_manager/accounts.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

#include "common/crypto.hpp"
#include "common/json.hpp"
#include "common/regex.hpp"
#include "data_manager/data_test_support.hpp"

namespace tv::data {
namespace {

namespace stdfs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// Differs from the built-in fallback that DefaultInitialPasswordComesFromEnvironment expects, so a
// passing check proves that the constructor's value was used.
constexpr const char* kInitialPassword = "init-pass-42";

// Keys come in the order of the file, not sorted. The tests rely on Json keeping insertion order,
// because expected lists such as teachers, students, classes are not alphabetical.
std::vector<std::string> keys_of(const Json& object) {
    std::vector<std::string> keys;
    for (const auto& item : object.items()) keys.push_back(item.key());
    return keys;
}

// Fields left out of extra are missing from the record, which is how tests reach the store's
// defaults. An extra named username would replace the first value.
Json teacher(const std::string& username, Json extra = Json::object()) {
    Json record = Json::object();
    record["username"] = username;
    for (const auto& item : extra.items()) record[item.key()] = item.value();
    return record;
}

Json store_with(const Json& teachers) {
    Json store = Json::object();
    store["teachers"] = teachers;
    store["students"] = Json::array();
    store["classes"] = Json::array();
    return store;
}

class AccountStoreTest : public testing::ProgramFolderTest {
  protected:
    void SetUp() override {
        ProgramFolderTest::SetUp();
        // The store is built here because it needs the paths; store() must not be called before
        // this has run.
        store_.emplace(paths_, kInitialPassword);
    }

    AccountStore& store() { return *store_; }
    stdfs::path accounts_file() const { return paths_.data_folder() / "accounts.json"; }

    // Writes past the store, so tests can set up states that creating accounts would refuse, such
    // as two teachers with one username.
    void write_store(const Json& store) { write_text(accounts_file(), json::dump(store)); }

    // A failed read is reported as a test failure and gives a null value, so an empty optional is
    // not read.
    Json stored() const {
        auto value = json::read_file(accounts_file());
        EXPECT_TRUE(value.has_value());
        return value.value_or(Json());
    }

    // Returns the first record with this username, or a null value when there is none, which
    // ParallelCreatesAllLand uses to test for presence.
    Json stored_teacher(const std::string& username) const {
        const Json store = stored();
        for (const Json& t : store["teachers"]) {
            if (t["username"] == username) return t;
        }
        return Json();
    }

    // Matches the full name with exactly 14 digits at the end, so accounts.json itself and its
    // .tmp file are not counted. The list is complete before it is returned, which lets a caller
    // delete the files while looping over it.
    std::vector<stdfs::path> corrupted_copies() const {
        std::vector<stdfs::path> found;
        const Regex name(R"(accounts\.json\.corrupted\.\d{14})");
        for (const auto& entry : stdfs::directory_iterator(paths_.data_folder())) {
            if (name.full_match(entry.path().filename().string())) found.push_back(entry.path());
        }
        return found;
    }

    std::optional<AccountStore> store_;
};

TEST_F(AccountStoreTest, FirstLoadWritesTemplateStore) {
    Result<Json> loaded = store().load_accounts();
    ASSERT_TRUE(loaded.ok()) << loaded.error();

    // Loading with no file present both writes the template and returns it, so the two must be
    // equal.
    const Json on_disk = stored();
    EXPECT_EQ(on_disk, loaded.value());
    EXPECT_EQ(keys_of(on_disk), (std::vector<std::string>{"teachers", "students", "classes"}));
    EXPECT_EQ(on_disk["students"], Json::array());
    EXPECT_EQ(on_disk["classes"], Json::array());
    ASSERT_EQ(on_disk["teachers"].size(), 1u);

    const Json& teach = on_disk["teachers"][0];
    EXPECT_EQ(keys_of(teach),
              (std::vector<std::string>{"username", "name", "password", "role", "phone", "subject",
                                        "organization", "user_key"}));
    EXPECT_EQ(teach["username"], "teach");
    EXPECT_EQ(teach["name"], "教师");
    EXPECT_EQ(teach["role"], "teacher");
    EXPECT_EQ(teach["phone"], "");
    EXPECT_EQ(teach["subject"], "语文");
    EXPECT_EQ(teach["organization"], "");
    EXPECT_EQ(teach["user_key"], "");
    const std::string password = teach["password"];
    EXPECT_TRUE(crypto::is_password_hash(password));
    EXPECT_TRUE(crypto::verify_password(kInitialPassword, password));

    // Written readable: indented by 2, Chinese as is.
    const std::string text = read_text(accounts_file());
    EXPECT_THAT(text, HasSubstr("\n  \"teachers\": ["));
    EXPECT_THAT(text, HasSubstr("教师"));

    for (const stdfs::path& dir :
         {paths_.data_folder(), paths_.shared_data_dir(), paths_.template_attachment_folder(),
          paths_.template_folder(), paths_.teach_folder()}) {
        EXPECT_TRUE(stdfs::is_directory(dir)) << dir;
    }
    EXPECT_THAT(printed(), Not(HasSubstr("pbkdf2")));
}

TEST_F(AccountStoreTest, DamagedFileIsCopiedAsideAndKept) {
    const std::vector<std::string> damaged = {"", "{\"teachers\": [", "not json at all"};
    for (const std::string& content : damaged) {
        SCOPED_TRACE("content: " + content);
        write_text(accounts_file(), content);
        // Copies from the previous round must go, or they would be counted together with the one
        // this round makes.
        for (const auto& copy : corrupted_copies()) stdfs::remove(copy);
        // The file is made 48 hours old, so a copy that took over the old time can be told from
        // one stamped with the present time.
        const auto old_time = stdfs::file_time_type::clock::now() - std::chrono::hours(48);
        stdfs::last_write_time(accounts_file(), old_time);
        printed();

        Result<Json> loaded = store().load_accounts();
        EXPECT_FALSE(loaded.ok());
        EXPECT_FALSE(loaded.error().empty());

        EXPECT_EQ(read_text(accounts_file()), content);
        const auto copies = corrupted_copies();
        ASSERT_EQ(copies.size(), 1u);
        EXPECT_EQ(read_text(copies[0]), content);
        EXPECT_EQ(stdfs::last_write_time(copies[0]), old_time);

        const std::string log = printed();
        EXPECT_THAT(log, HasSubstr("❌ CRITICAL: accounts.json 文件损坏，无法解析 JSON: " +
                                   loaded.error() + "\n"));
        EXPECT_THAT(log, HasSubstr("📁 已备份损坏文件至: " + copies[0].string() + "\n"));

        // Every later operation fails too; the damaged file is never replaced by a default.
        EXPECT_FALSE(store().get_all_teachers().ok());
        // bob is a usable name, so this is a failure of the store and not of the input: with an
        // unreadable file nothing can be checked or saved.
        EXPECT_EQ(store().create_teacher_account({.username = "bob"}).failure,
                  Failure::store_unavailable);
        EXPECT_EQ(read_text(accounts_file()), content);
    }
}

TEST_F(AccountStoreTest, StoreWithoutOneOfTheArraysFailsToLoad) {
    struct Case {
        const char* what;
        const char* content;
        const char* missing;
    };
    // These files are valid JSON, so this is a different failure from damage: the load fails and
    // names the array at fault, but no copy is put aside and the file stays as it is. An object in
    // place of the array is refused like a missing one.
    const std::vector<Case> cases = {
        {"no teachers", R"({"students": [], "classes": []})", "teachers"},
        {"no students", R"({"teachers": [], "classes": []})", "students"},
        {"no classes", R"({"teachers": [], "students": []})", "classes"},
        {"classes not an array", R"({"teachers": [], "students": [], "classes": {}})", "classes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_text(accounts_file(), c.content);

        Result<Json> loaded = store().load_accounts();
        EXPECT_FALSE(loaded.ok());
        EXPECT_THAT(loaded.error(), HasSubstr(c.missing));
        EXPECT_THAT(printed(), HasSubstr("❌ 加载账号数据失败: "));
        EXPECT_EQ(read_text(accounts_file()), c.content);
        EXPECT_TRUE(corrupted_copies().empty());
    }
}

TEST_F(AccountStoreTest, SaveReplacesFileAndLeavesNoTemporary) {
    ASSERT_TRUE(store().load_accounts().ok());
    Json changed = store_with(Json::array({teacher("张老师")}));
    changed["classes"].push_back(Json{{"id", "c1"}});

    EXPECT_TRUE(store().save_accounts(changed));
    EXPECT_EQ(stored(), changed);
    EXPECT_FALSE(stdfs::exists(paths_.data_folder() / "accounts.json.tmp"));
    EXPECT_THAT(read_text(accounts_file()), HasSubstr("张老师"));
}

TEST_F(AccountStoreTest, FailedSaveKeepsPreviousFile) {
    ASSERT_TRUE(store().load_accounts().ok());
    const std::string before = read_text(accounts_file());
    // A folder in the way of the temporary file makes the write fail.
    stdfs::create_directory(paths_.data_folder() / "accounts.json.tmp");
    printed();

    // The save goes through accounts.json.tmp, so blocking that name stops it before accounts.json
    // is touched.
    EXPECT_FALSE(store().save_accounts(store_with(Json::array())));
    EXPECT_THAT(printed(), HasSubstr("❌ 保存账号数据失败: "));
    EXPECT_EQ(read_text(accounts_file()), before);

    const Outcome created = store().create_teacher_account({.username = "bob"});
    EXPECT_FALSE(created.ok);
    EXPECT_EQ(created.message, "保存账号数据失败");
    EXPECT_EQ(created.failure, Failure::save_failed);
    EXPECT_EQ(read_text(accounts_file()), before);
    // Neither folder may exist after the failed save, so no folder may be left from before the
    // record is stored; otherwise there would be folders without an account.
    EXPECT_FALSE(stdfs::exists(paths_.data_folder() / "teacher_bob"));
    EXPECT_FALSE(stdfs::exists(paths_.template_folder() / "bob"));
}

TEST_F(AccountStoreTest, CreateTeacherChecksRunInOrder) {
    write_store(
        store_with(Json::array({teacher("alice", {{"email", "a@x.com"}, {"phone", "13800000000"}}),
                                teacher("carol", {{"email", ""}, {"phone", ""}})})));

    struct Case {
        const char* what;
        NewTeacher input;
        bool ok;
        const char* message;
    };
    // The order is username, e-mail, phone, and the first hit decides the message. The first row
    // collides in all three and must report the username; the second has a free username and must
    // report the e-mail. carol has empty contact fields in the store, so erin shows that empty
    // values do not collide.
    const std::vector<Case> cases = {
        {"taken username wins over taken e-mail and phone",
         {.username = "alice", .password = "pw", .phone = "13800000000", .email = "a@x.com"},
         false,
         "用户名已存在"},
        {"taken e-mail wins over taken phone",
         {.username = "dave", .password = "pw", .phone = "13800000000", .email = "a@x.com"},
         false,
         "邮箱已被注册"},
        {"taken phone",
         {.username = "dave", .password = "pw", .phone = "13800000000", .email = "d@x.com"},
         false,
         "手机号已被注册"},
        {"empty e-mail and phone are never taken",
         {.username = "erin", .password = "pw"},
         true,
         "教师账号创建成功"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome outcome = store().create_teacher_account(c.input);
        EXPECT_EQ(outcome.ok, c.ok);
        EXPECT_EQ(outcome.message, c.message);
        EXPECT_EQ(outcome.failure, c.ok ? Failure::none : Failure::conflict);
    }
    // alice and carol were there and erin was added; the three refused rows left nothing behind.
    EXPECT_EQ(stored()["teachers"].size(), 3u);
}

TEST_F(AccountStoreTest, UnusableUsernameCreatesNothing) {
    for (const std::string username : {"../x", "", "..", "a/b", "a\\b", "c:d"}) {
        SCOPED_TRACE(username);
        const Outcome outcome = store().create_teacher_account({.username = username});
        EXPECT_FALSE(outcome.ok);
        EXPECT_EQ(outcome.message, "无效的教师用户名");
        EXPECT_EQ(outcome.failure, Failure::invalid_input);
        // The folder is completely empty, without even the template accounts.json, so a bad name
        // is refused before anything is written. Usernames become part of folder names like
        // teacher_bob, where a slash or ".." would lead elsewhere.
        EXPECT_TRUE(stdfs::is_empty(dir_));
    }
}

TEST_F(AccountStoreTest, CreatedTeacherHasRecordFoldersAndEmptyData) {
    ASSERT_TRUE(store().load_accounts().ok());
    printed();
    const Outcome outcome = store().create_teacher_account({.username = "bob",
                                                            .password = "s3cret-pw",
                                                            .phone = "13900000000",
                                                            .subject = "数学",
                                                            .organization = "一中"});
    EXPECT_TRUE(outcome.ok);
    EXPECT_EQ(outcome.message, "教师账号创建成功");

    const Json bob = stored_teacher("bob");
    EXPECT_EQ(keys_of(bob), (std::vector<std::string>{"username", "password", "name", "phone",
                                                      "email", "role", "subject", "organization",
                                                      "user_key", "createdAt", "updatedAt"}));
    // No name and no e-mail were given: the name falls back to the username, the e-mail is stored
    // as an empty string.
    EXPECT_EQ(bob["name"], "bob");
    EXPECT_EQ(bob["email"], "");
    EXPECT_EQ(bob["role"], "teacher");
    EXPECT_EQ(bob["subject"], "数学");
    EXPECT_EQ(bob["createdAt"], bob["updatedAt"]);
    EXPECT_TRUE(crypto::is_password_hash(bob["password"].get<std::string>()));
    EXPECT_TRUE(store().verify_teacher_password("bob", "s3cret-pw"));

    const stdfs::path data_dir = paths_.data_folder() / "teacher_bob";
    EXPECT_TRUE(stdfs::is_directory(paths_.template_folder() / "bob" / "我的第一课"));
    // A file that cannot be read gives an empty optional, which does not equal an empty array, so
    // this checks presence and content in one step.
    EXPECT_EQ(json::read_file(data_dir / "assignments.json"), Json::array());
    EXPECT_EQ(json::read_file(data_dir / "submissions.json"), Json::array());

    const std::string log = printed();
    EXPECT_THAT(log, HasSubstr("✅ 保存 assignments 数据: 0 条记录\n"));
    EXPECT_THAT(log, HasSubstr("✅ 保存 submissions 数据: 0 条记录\n"));
    EXPECT_THAT(log, HasSubstr("💾 教师 bob 数据已成功保存到磁盘\n"));
    EXPECT_THAT(log, Not(HasSubstr("s3cret-pw")));
    EXPECT_THAT(log, Not(HasSubstr("pbkdf2")));
}

TEST_F(AccountStoreTest, TeacherWithoutPasswordGetsDefaultInitialPassword) {
    ASSERT_TRUE(store().create_teacher_account({.username = "bob", .name = "鲍老师"}).ok);
    EXPECT_EQ(stored_teacher("bob")["name"], "鲍老师");
    EXPECT_TRUE(store().verify_teacher_password("bob", kInitialPassword));
}

TEST_F(AccountStoreTest, DefaultInitialPasswordComesFromEnvironment) {
    const char* saved = std::getenv("DEFAULT_INITIAL_PASSWORD");
    // The value is copied, because the pointer from getenv may no longer be valid once setenv or
    // unsetenv has changed the variable.
    const std::optional<std::string> restore =
        saved ? std::optional<std::string>(saved) : std::nullopt;

    ::unsetenv("DEFAULT_INITIAL_PASSWORD");
    EXPECT_EQ(AccountStore::default_initial_password_from_env(), "860297");
    ::setenv("DEFAULT_INITIAL_PASSWORD", "from-env", 1);
    EXPECT_EQ(AccountStore::default_initial_password_from_env(), "from-env");
    EXPECT_EQ(AccountStore(paths_).default_initial_password(), "from-env");

    // The environment belongs to the whole test process, so a change left behind would reach later
    // tests. A variable that was unset has to be unset again, not set to an empty string.
    if (restore) {
        ::setenv("DEFAULT_INITIAL_PASSWORD", restore->c_str(), 1);
    } else {
        ::unsetenv("DEFAULT_INITIAL_PASSWORD");
    }
}

TEST_F(AccountStoreTest, LookupsFollowRecordDefaultsAndFileOrder) {
    // The records are chosen for their gaps: anna has an empty name and cora none, anna and ben
    // share a key, cora's key is empty, and dan occurs twice with different names.
    write_store(store_with(Json::array({
        teacher("anna", {{"name", ""}, {"user_key", "k1"}, {"subject", "数学"}}),
        teacher("ben",
                {{"name", "本"}, {"user_key", "k1"}, {"subject", "数学"}, {"role", "admin"}}),
        teacher("cora", {{"subject", "语文"}, {"user_key", ""}}),
        teacher("dan", {{"name", "第二个"}, {"subject", "English"}, {"role", "teacher"}}),
        teacher("dan", {{"name", "重复"}, {"subject", ""}}),
    })));

    struct NameCase {
        const char* username;
        const char* name;
    };
    // An empty name is returned as it is, while a missing one falls back to the username, and so
    // does an unknown teacher. For dan the first record in the file counts.
    for (const NameCase& c : std::vector<NameCase>{{"nobody", "nobody"},
                                                   {"anna", ""},
                                                   {"ben", "本"},
                                                   {"cora", "cora"},
                                                   {"dan", "第二个"}}) {
        SCOPED_TRACE(c.username);
        Result<std::string> name = store().get_teacher_name_by_username(c.username);
        ASSERT_TRUE(name.ok());
        EXPECT_EQ(name.value(), c.name);
    }

    struct KeyCase {
        const char* key;
        Json username;
    };
    // The shared key k1 gives anna, the earlier record. The empty key finds nobody, although
    // cora's stored key is empty; otherwise a caller without a key would be taken for cora.
    for (const KeyCase& c : std::vector<KeyCase>{{"k1", "anna"}, {"", nullptr}, {"k2", nullptr}}) {
        SCOPED_TRACE(c.key);
        Result<Json> found = store().find_teacher_by_user_key(c.key);
        ASSERT_TRUE(found.ok());
        EXPECT_EQ(found.value().is_null() ? Json() : found.value()["username"], c.username);
    }

    Result<Json> info = store().get_teacher_info("dan");
    ASSERT_TRUE(info.ok());
    EXPECT_EQ(info.value()["name"], "第二个");
    EXPECT_TRUE(store().get_teacher_info("nobody").value().is_null());

    Result<Json> maths = store().get_teachers_by_subject("数学");
    ASSERT_TRUE(maths.ok());
    ASSERT_EQ(maths.value().size(), 1u);  // ben is an administrator
    // anna has no role field, so a missing role counts as teacher here.
    EXPECT_EQ(maths.value()[0]["username"], "anna");

    Result<std::vector<std::string>> subjects = store().get_all_subjects();
    ASSERT_TRUE(subjects.ok());
    // Sorted and without repeats: 数学 occurs twice and appears once, and dan's empty subject is
    // left out. The order fits a comparison of UTF-8 bytes, 45 for the E of English, E6 for 数 and
    // E8 for 语.
    EXPECT_EQ(subjects.value(), (std::vector<std::string>{"English", "数学", "语文"}));
}

TEST_F(AccountStoreTest, UpdateCopiesOnlyProfileFieldsAndKeepsUnknownOnes) {
    Json initial = store_with(Json::array({teacher(
        "amy", {{"password", "p"}, {"name", "A"}, {"role", "teacher"}, {"legacy_note", {1, 2}}})}));
    initial["version"] = 3;
    write_store(initial);

    Json changes = {{"name", "艾米"},    {"phone", "13700000000"}, {"email", "amy@x.org"},
                    {"subject", "物理"}, {"organization", "二中"}, {"user_key", "uk"},
                    {"role", "admin"},   {"password", "hijack"},   {"username", "other"}};
    const Outcome outcome = store().update_teacher_info("amy", changes);
    EXPECT_TRUE(outcome.ok);
    EXPECT_EQ(outcome.message, "教师信息更新成功");

    const Json on_disk = stored();
    EXPECT_EQ(on_disk["version"], 3);
    const Json amy = on_disk["teachers"][0];
    // Fields that were there keep their place, including legacy_note, which is not among the
    // changes; new ones are appended, with updatedAt last.
    EXPECT_EQ(keys_of(amy), (std::vector<std::string>{"username", "password", "name", "role",
                                                      "legacy_note", "phone", "email", "subject",
                                                      "organization", "user_key", "updatedAt"}));
    EXPECT_EQ(amy["username"], "amy");
    EXPECT_EQ(amy["password"], "p");
    EXPECT_EQ(amy["role"], "teacher");
    EXPECT_EQ(amy["name"], "艾米");
    EXPECT_EQ(amy["user_key"], "uk");
    EXPECT_EQ(amy["legacy_note"], Json({1, 2}));

    const Outcome missing = store().update_teacher_info("nobody", changes);
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.message, "教师不存在");
    EXPECT_EQ(missing.failure, Failure::not_found);
}

TEST_F(AccountStoreTest, DeleteRemovesRecordsAndDataFolderButKeepsCourseware) {
    // amy occurs twice, so the delete has to remove both records and not stop at the first.
    write_store(store_with(Json::array({teacher("amy"), teacher("bob"), teacher("amy")})));
    const stdfs::path data_dir = paths_.data_folder() / "teacher_amy";
    const stdfs::path courseware = paths_.template_folder() / "amy" / "lesson.html";
    // A file two folders down makes sure that the data folder is removed together with its
    // contents.
    write_text(data_dir / "assignments" / "a1" / "q.png", "x");
    write_text(courseware, "<p>");
    printed();

    const Outcome outcome = store().delete_teacher("amy");
    EXPECT_TRUE(outcome.ok);
    EXPECT_EQ(outcome.message, "教师账号删除成功");
    EXPECT_EQ(stored()["teachers"], Json::array({teacher("bob")}));
    EXPECT_FALSE(stdfs::exists(data_dir));
    EXPECT_TRUE(stdfs::exists(courseware));
    EXPECT_THAT(printed(),
                HasSubstr("🗑️ 删除教师数据目录: " + data_dir.string() + "\n"));

    const Outcome again = store().delete_teacher("amy");
    EXPECT_FALSE(again.ok);
    EXPECT_EQ(again.message, "教师账号不存在");
    EXPECT_EQ(again.failure, Failure::not_found);
}

TEST_F(AccountStoreTest, EnsureAdminPromotesTeachElseFirst) {
    struct Case {
        const char* what;
        Json teachers;
        const char* promoted;
    };
    // An empty promoted name stands for no promotion. In the third row teach has no role, but bob
    // is already an administrator, so the preference for teach does not apply.
    const std::vector<Case> cases = {
        {"teach is preferred",
         Json::array(
             {teacher("amy", {{"role", "teacher"}}), teacher("teach", {{"role", "teacher"}})}),
         "teach"},
        {"else the first", Json::array({teacher("amy"), teacher("bob")}), "amy"},
        {"an existing administrator is left alone",
         Json::array({teacher("teach"), teacher("bob", {{"role", "admin"}})}), ""},
        {"an empty list stays empty", Json::array(), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_store(store_with(c.teachers));
        const std::string before = read_text(accounts_file());
        printed();

        Result<std::string> promoted = store().ensure_admin();
        ASSERT_TRUE(promoted.ok());
        EXPECT_EQ(promoted.value(), c.promoted);

        if (std::string(c.promoted).empty()) {
            EXPECT_EQ(read_text(accounts_file()), before);
            EXPECT_THAT(printed(), Not(HasSubstr("🔝")));
            continue;
        }
        EXPECT_THAT(printed(), HasSubstr("🔝 已将 " + std::string(c.promoted) + " 设为管理员\n"));
        const Json after = stored();
        for (const Json& t : after["teachers"]) {
            const bool is_promoted = t["username"] == c.promoted;
            // Records without a role are read as teacher, so the loop also proves that nobody
            // besides the chosen one was raised.
            EXPECT_EQ(t.value("role", "teacher"), is_promoted ? "admin" : "teacher");
        }
    }
}

TEST_F(AccountStoreTest, LegacyPlainPasswordIsAcceptedOnceThenStoredHashed) {
    write_store(store_with(Json::array({teacher("old", {{"password", "plain-pw"}})})));

    EXPECT_FALSE(store().verify_teacher_password("old", "wrong"));
    EXPECT_FALSE(store().verify_teacher_password("nobody", "plain-pw"));
    EXPECT_EQ(stored_teacher("old")["password"], "plain-pw");

    // A successful check has a side effect: it replaces the plain password in accounts.json by its
    // hash. The failed attempts before it left the file alone.
    EXPECT_TRUE(store().verify_teacher_password("old", "plain-pw"));
    const std::string rehashed = stored_teacher("old")["password"];
    EXPECT_TRUE(crypto::is_password_hash(rehashed));

    EXPECT_TRUE(store().verify_teacher_password("old", "plain-pw"));
    // Once hashed, the stored text itself must not work as a password; a plain comparison still in
    // force would accept it.
    EXPECT_FALSE(store().verify_teacher_password("old", rehashed));
    EXPECT_EQ(stored_teacher("old")["password"], rehashed);
    EXPECT_THAT(printed(), Not(HasSubstr("plain-pw")));
}

TEST_F(AccountStoreTest, SetPasswordStoresNewHash) {
    ASSERT_TRUE(store().load_accounts().ok());
    const Outcome changed = store().set_teacher_password("teach", "brand-new");
    EXPECT_TRUE(changed.ok);
    EXPECT_TRUE(store().verify_teacher_password("teach", "brand-new"));
    // The template teacher started with this password, so its refusal shows that the new hash took
    // the place of the old one.
    EXPECT_FALSE(store().verify_teacher_password("teach", kInitialPassword));

    const Outcome missing = store().set_teacher_password("nobody", "x");
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.failure, Failure::not_found);
}

TEST_F(AccountStoreTest, SaveTeachersReplacesOnlyTheTeacherArray) {
    Json initial = store_with(Json::array({teacher("amy")}));
    initial["students"].push_back(Json{{"id", "S01"}});
    write_store(initial);

    Result<Json> loaded = store().load_teachers();
    ASSERT_TRUE(loaded.ok());
    // Students and classes are left out of what load_teachers returns, so save_teachers has to
    // keep them itself; this is why the student S01 must still be in the file afterwards.
    EXPECT_EQ(keys_of(loaded.value()), std::vector<std::string>{"teachers"});
    Json teachers = loaded.value();
    teachers["teachers"].push_back(teacher("bob"));

    EXPECT_TRUE(store().save_teachers(teachers));
    Json expected = initial;
    expected["teachers"] = teachers["teachers"];
    EXPECT_EQ(stored(), expected);
    // Without a teachers entry nothing is saved; taking it for an empty list would wipe the
    // accounts.
    EXPECT_FALSE(store().save_teachers(Json::object()));
    EXPECT_EQ(stored(), expected);
}

TEST_F(AccountStoreTest, ParallelCreatesAllLand) {
    // The template is written before the threads start, which makes the count at the end exact:
    // one teacher from it plus eight new ones.
    ASSERT_TRUE(store().load_accounts().ok());
    constexpr int kThreads = 8;
    // Sized up front, so that each thread writes to its own element and the vector is not resized;
    // no lock is needed.
    std::vector<Outcome> outcomes(kThreads);
    {
        // The block matters: the jthreads join when it ends, so the outcomes are complete before
        // they are read.
        std::vector<std::jthread> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([this, i, &outcomes] {
                outcomes[i] = store().create_teacher_account(
                    {.username = "t" + std::to_string(i), .password = "pw"});
            });
        }
    }
    for (const Outcome& outcome : outcomes) EXPECT_TRUE(outcome.ok) << outcome.message;

    const Json teachers = stored()["teachers"];
    // The teachers share one file. If two creates overlapped, the later save could drop the
    // other's record, and the count would be below 9 although both calls reported success.
    EXPECT_EQ(teachers.size(), 1u + kThreads);
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_FALSE(stored_teacher("t" + std::to_string(i)).is_null()) << i;
    }
}

}  // namespace
}  // namespace tv::data
