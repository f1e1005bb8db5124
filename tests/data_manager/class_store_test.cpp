// The classes and students store over a real account file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/crypto.hpp"
#include "data_manager/accounts.hpp"
#include "data_manager/class_records.hpp"
#include "data_manager/class_store.hpp"
#include "data_test_support.hpp"

namespace tv::data {
namespace {

namespace stdfs = std::filesystem;
using ::testing::HasSubstr;

// Every test gets a ClassStore working through an AccountStore whose accounts.json lies in the
// temporary folder of the base class. The helpers change and read the data through accounts_, so a
// test checks what was stored and not just the message a ClassStore call returned. The "init-pw"
// given here is the password that later tests expect for a student or template entry that brings
// none.
class ClassStoreTest : public testing::ProgramFolderTest {
  protected:
    void SetUp() override {
        // Must run first, because it creates the folder and fills paths_, from which the account
        // store is built.
        ProgramFolderTest::SetUp();
        accounts_ = std::make_unique<AccountStore>(paths_, "init-pw");
        classes_ = std::make_unique<ClassStore>(*accounts_);
        ASSERT_TRUE(accounts_->load_accounts().ok());  // the template store, with "teach"
    }
    // Appends the record straight to the teachers list without looking for an existing entry, so a
    // test can set up teachers with equal or empty display names.
    void add_teacher(const std::string& username, const std::string& name) {
        // Fixed password hash: these tests never log in.
        ASSERT_TRUE(accounts_
                        ->modify_accounts([&](Json& store) {
                            store["teachers"].push_back(
                                {{"username", username}, {"name", name}, {"role", "teacher"}});
                            return true;
                        })
                        .ok());
    }
    void rename_teacher(const std::string& username, const std::string& name) {
        ASSERT_TRUE(accounts_->update_teacher_info(username, {{"name", name}}).ok);
    }
    // Loads the accounts again and returns a copy, so a value fetched earlier doesn't follow later
    // changes and a test must call this again after each step.
    Json stored(const char* key) { return accounts_->load_accounts().value()[key]; }
    Json first_class() { return stored("classes").at(0); }
    std::vector<std::string> class_names_of(const std::string& username) {
        std::vector<std::string> names;
        // Kept in a local because a loop directly over value() of a temporary result could be left
        // referring to a destroyed object.
        const Json classes = classes_->get_classes_for_teacher(username).value();
        for (const Json& c : classes) names.push_back(c["name"]);
        return names;
    }
    // Gives the raw bytes, so comparing two results also notices a rewrite that changes only
    // layout or order.
    std::string accounts_text() { return read_text(paths_.data_folder() / "accounts.json"); }

    // Declared before classes_, which is built from it. Members are destroyed in reverse order, so
    // the account store outlives the class store.
    std::unique_ptr<AccountStore> accounts_;
    std::unique_ptr<ClassStore> classes_;
};

// An id alone is enough to add a student: the name is built from it ("S01" gives "学生S01"), and
// class and password get defaults. Fields the store has no default for, such as "extra", are kept
// with their JSON type.
TEST_F(ClassStoreTest, AddStudentFillsDefaultsAndHashesThePassword) {
    EXPECT_EQ(classes_->add_student({{"id", "S01"}}).message, "学生添加成功");
    const Json s = stored("students").at(0);
    EXPECT_EQ(s["name"], "学生S01");
    EXPECT_EQ(s["class"], "未分配班级");
    EXPECT_TRUE(crypto::verify_password("init-pw", s["password"].get<std::string>()));
    // Matching the password isn't the whole rule; the stored text must also have the form of a
    // hash.
    EXPECT_TRUE(crypto::is_password_hash(s["password"].get<std::string>()));

    EXPECT_EQ(classes_->add_student({{"id", "S02"}, {"password", "own"}, {"extra", 7}}).message,
              "学生添加成功");
    const Json own = stored("students").at(1);
    EXPECT_TRUE(crypto::verify_password("own", own["password"].get<std::string>()));
    EXPECT_EQ(own["extra"], 7);

    // The id alone decides what is a duplicate, so a different name doesn't help.
    const Outcome again = classes_->add_student({{"id", "S01"}, {"name", "x"}});
    EXPECT_FALSE(again.ok);
    EXPECT_EQ(again.message, "学号已存在");
}

// An update doesn't merge. The phone, and also the class and password that add_student filled in,
// are gone afterwards, so a caller must send every field it wants to keep. The id comes from the
// first argument, and the "other" in the new record is ignored.
TEST_F(ClassStoreTest, UpdateReplacesTheWholeRecordAndDeleteRemovesEveryCopy) {
    ASSERT_TRUE(classes_->add_student({{"id", "S01"}, {"phone", "1"}}).ok);
    EXPECT_EQ(classes_->update_student("S01", {{"id", "other"}, {"name", "王"}}).message,
              "学生信息更新成功");
    EXPECT_EQ(stored("students").at(0), Json({{"id", "S01"}, {"name", "王"}}));
    EXPECT_EQ(classes_->update_student("nope", {{"name", "x"}}).message, "学生不存在");

    EXPECT_EQ(classes_->delete_student("S01").message, "学生删除成功");
    EXPECT_EQ(classes_->delete_student("S01").message, "学生不存在");
    EXPECT_TRUE(stored("students").empty());
}

// Of the three entries, "A" is known and replaced, "B" is new, and the one without an id is
// skipped and counted in neither number. Replacing "A" drops its note, and since the new entry has
// no password, "secret" gives way to the initial password.
TEST_F(ClassStoreTest, BatchAddsNewReplacesKnownAndResetsAMissingPassword) {
    ASSERT_TRUE(classes_->add_student({{"id", "A"}, {"password", "secret"}, {"note", "x"}}).ok);
    const Outcome batch = classes_->batch_update_students(
        Json::array({{{"id", "A"}, {"name", "甲"}}, {{"name", "no id"}}, {{"id", "B"}}}));
    EXPECT_EQ(batch.message, "成功添加 1 名学生，更新 1 名学生");
    const Json students = stored("students");
    // Stops the test before the indexing below, which is undefined on a const Json array that is
    // too short.
    ASSERT_EQ(students.size(), 2u);
    EXPECT_EQ(students[0]["name"], "甲");
    EXPECT_FALSE(students[0].contains("note"));
    EXPECT_TRUE(crypto::verify_password("init-pw", students[0]["password"].get<std::string>()));
    EXPECT_EQ(students[1]["id"], "B");
}

// One bad entry refuses the whole list, including good entries before it: in the "entry not an
// object" case the valid "n1" must not be stored either. A missing id only skips its entry, as in
// the test above, but an id that is present and unusable is an error.
TEST_F(ClassStoreTest, BadBatchesAreRefusedWholeAndTheFileStaysAsItWas) {
    ASSERT_TRUE(classes_->add_student({{"id", "kept"}}).ok);
    const std::string before = accounts_text();
    Json huge = Json::array();
    // The loop includes i == kMaxStudentBatch, so the list is exactly one entry over the limit.
    for (std::size_t i = 0; i <= kMaxStudentBatch; ++i) huge.push_back({{"id", std::to_string(i)}});
    // Positions in the messages count from 1, so a fault in the second element is reported as "第 2
    // 条".
    const struct {
        const char* name;
        Json batch;
        const char* message;
    } cases[] = {
        {"not a list", Json::object(), "无效的数据格式"},
        {"too many", huge, "一次最多导入 1000 名学生"},
        {"duplicate id", Json::array({{{"id", "n1"}}, {{"id", "n1"}}}),
         "第 2 条: 学号 n1 在列表中重复"},
        {"entry not an object", Json::array({{{"id", "n1"}}, 5}), "第 2 条: 无效的学生数据"},
        {"slash", Json::array({{{"id", "a/b"}}}), "第 1 条: 无效的学号"},
        {"dot dot", Json::array({{{"id", ".."}}}), "第 1 条: 无效的学号"},
        {"control character", Json::array({{{"id", "a\x01"}}}), "第 1 条: 无效的学号"},
        {"blank", Json::array({{{"id", " "}}}), "第 1 条: 无效的学号"},
        {"id not text", Json::array({{{"id", Json::array()}}}), "第 1 条: 无效的学号"},
        {"password not text", Json::array({{{"id", "p"}, {"password", true}}}),
         "第 1 条: 无效的密码"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome r = classes_->batch_update_students(c.batch);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.message, c.message);
        // Checked after each case, since all of them share one store and a partial write would
        // otherwise spoil the cases that follow.
        EXPECT_EQ(accounts_text(), before);
    }
    // A whole number is a student number too, stored as text.
    EXPECT_TRUE(classes_->batch_update_students(Json::array({{{"id", 2025001}}})).ok);
    // Index 0 is still the student "kept" from the start of the test.
    EXPECT_EQ(stored("students").at(1)["id"], "2025001");
}

TEST_F(ClassStoreTest, BatchDeleteCollectsEachRemovedRecord) {
    // Written directly because add_student refuses an id that already exists, and this test needs
    // "a" twice.
    ASSERT_TRUE(accounts_
                    ->modify_accounts([](Json& store) {
                        for (const char* id : {"a", "b", "a", "c"})
                            store["students"].push_back({{"id", id}});
                        return true;
                    })
                    .ok());
    const DeletedStudents gone = classes_->batch_delete_students({"a", "c", "zz"});
    // The count is of removed records, not of requested ids: "a" matches two, "c" one and "zz"
    // none, which makes 3.
    EXPECT_EQ(gone.outcome.message, "成功删除 3 名学生");
    EXPECT_EQ(gone.ids, (std::vector<std::string>{"a", "a", "c"}));
    EXPECT_EQ(stored("students"), Json::array({{{"id", "b"}}}));
}

// A teacher given by user name is stored twice: as the display name for showing, and as the user
// name in a field of its own. The subject teachers may come as comma-separated text; parts are
// trimmed and blank ones dropped, so "teach, ,wang" gives two entries. The id, creation time and
// student count sent by the caller are discarded, while "room" is kept.
TEST_F(ClassStoreTest, AddClassTranslatesTeachersAndDropsComputedFields) {
    add_teacher("wang", "王老师");
    EXPECT_EQ(classes_
                  ->add_class({{"name", "一班"},
                               {"headTeacher", "teach"},
                               {"subjectTeachers", "teach, ,wang"},
                               {"id", "x"},
                               {"createdAt", "y"},
                               {"studentCount", 3},
                               {"room", "101"}})
                  .message,
              "班级创建成功");
    const Json c = first_class();
    EXPECT_EQ(c["headTeacher"], "教师");
    EXPECT_EQ(c["subjectTeachers"], Json::array({"教师", "王老师"}));
    EXPECT_EQ(c[kHeadTeacherUsername], "teach");
    EXPECT_EQ(c[kSubjectTeacherUsernames], Json::array({"teach", "wang"}));
    EXPECT_EQ(c["room"], "101");
    for (const char* dropped : {"id", "createdAt", "studentCount"})
        EXPECT_FALSE(c.contains(dropped));

    // Only user names are looked up. "王老师" is the display name of "wang", but it is taken as free
    // text, and the user name field stays empty.
    ASSERT_TRUE(classes_->add_class({{"name", "二班"}, {"headTeacher", "王老师"}}).ok);
    const Json free_text = stored("classes").at(1);
    EXPECT_EQ(free_text["headTeacher"], "王老师");
    EXPECT_EQ(free_text[kHeadTeacherUsername], "");
    // A class sent without subject teachers gets an empty list, so readers find an array here.
    EXPECT_EQ(free_text["subjectTeachers"], Json::array());

    EXPECT_EQ(classes_->add_class({{"name", "一班"}}).message, "班级名称已存在");
    EXPECT_EQ(classes_->add_class({{"name", "a/b"}}).message, "无效的班级名称");
}

// Fields left out of an update are treated differently: the head teacher and its user name stay,
// but the subject teachers are emptied. A caller that only wants to change the room must therefore
// send the subjects again. The class is found by the first argument, and a new name in the record
// is ignored.
TEST_F(ClassStoreTest, UpdateKeepsNameAndHeadTeacherButClearsSubjects) {
    add_teacher("wang", "王老师");
    ASSERT_TRUE(
        classes_
            ->add_class({{"name", "一班"}, {"headTeacher", "wang"}, {"subjectTeachers", "teach"}})
            .ok);
    EXPECT_EQ(classes_->update_class("一班", {{"name", "二班"}, {"room", "2"}}).message,
              "班级信息更新成功");
    const Json c = first_class();
    EXPECT_EQ(c["name"], "一班");
    EXPECT_EQ(c["headTeacher"], "王老师");
    EXPECT_EQ(c[kHeadTeacherUsername], "wang");
    EXPECT_EQ(c["subjectTeachers"], Json::array());
    EXPECT_EQ(c["room"], "2");
    EXPECT_EQ(classes_->update_class("三班", {{"name", "三班"}}).message, "班级不存在");
}

// Deleting a class doesn't touch the students, whose "class" goes on naming a class that is no
// longer there.
TEST_F(ClassStoreTest, DeleteClassKeepsItsStudents) {
    ASSERT_TRUE(classes_->add_class({{"name", "一班"}}).ok);
    ASSERT_TRUE(classes_->add_student({{"id", "s"}, {"class", "一班"}}).ok);
    EXPECT_EQ(classes_->delete_class("一班").message, "班级删除成功");
    EXPECT_EQ(classes_->delete_class("一班").message, "班级不存在");
    EXPECT_EQ(stored("students").at(0)["class"], "一班");
}

// These records are written directly and so lack the user name fields that add_class stores.
// Matching then falls back to the display name, which two teachers can share, so "wang" and "zhao"
// both get the same classes.
TEST_F(ClassStoreTest, LegacyClassesMatchByDisplayName) {
    add_teacher("wang", "王老师");
    add_teacher("zhao", "王老师");  // the same display name
    add_teacher("nameless", "");
    ASSERT_TRUE(accounts_
                    ->modify_accounts([](Json& store) {
                        store["classes"] = Json::parse(R"([
                          {"name": "head", "headTeacher": "王老师"},
                          {"name": "subject", "headTeacher": "x", "subjectTeachers": "甲, 王老师 ,"},
                          {"name": "blank", "headTeacher": ""}])");
                        return true;
                    })
                    .ok());
    EXPECT_EQ(class_names_of("wang"), (std::vector<std::string>{"head", "subject"}));
    EXPECT_EQ(class_names_of("zhao"), (std::vector<std::string>{"head", "subject"}));
    // The trailing comma in the "subject" class leaves an empty part, which must not count as a
    // teacher with an empty name; otherwise that class would be listed here as well.
    EXPECT_EQ(class_names_of("nameless"), (std::vector<std::string>{"blank"}));
    // Without user names in the record, a renamed teacher no longer matches.
    rename_teacher("wang", "王");
    EXPECT_TRUE(class_names_of("wang").empty());
}

TEST_F(ClassStoreTest, ClassesPickedByUserNameIgnoreDisplayNames) {
    add_teacher("wang", "王老师");
    add_teacher("li", "李老师");
    // Subject teachers may also come as an array. "li" is a known user name and is stored as one,
    // while "外聘老师" isn't and stays free text.
    ASSERT_TRUE(classes_
                    ->add_class({{"name", "一班"},
                                 {"headTeacher", "wang"},
                                 {"subjectTeachers", Json::array({"li", "外聘老师"})}})
                    .ok);
    ASSERT_TRUE(classes_->add_student({{"id", "s1"}, {"class", "一班"}}).ok);
    add_teacher("guest", "外聘老师");
    EXPECT_EQ(class_names_of("wang"), std::vector<std::string>{"一班"});
    EXPECT_EQ(class_names_of("li"), std::vector<std::string>{"一班"});
    // A free-text entry still matches by display name.
    EXPECT_EQ(class_names_of("guest"), std::vector<std::string>{"一班"});

    // Taking the head teacher's display name gives nothing.
    add_teacher("mallory", "m");
    rename_teacher("mallory", "王老师");
    EXPECT_TRUE(class_names_of("mallory").empty());
    // Students are reached through the teacher's classes, so a teacher without a class gets an
    // empty list and not an error.
    EXPECT_TRUE(classes_->get_students_by_teacher("mallory").value().empty());
    // The real teachers keep their class through a rename of their own.
    rename_teacher("wang", "王");
    rename_teacher("li", "李");
    EXPECT_EQ(class_names_of("wang"), std::vector<std::string>{"一班"});
    EXPECT_EQ(class_names_of("li"), std::vector<std::string>{"一班"});
    // A subject teacher sees the students of the class just as its head teacher does.
    EXPECT_EQ(classes_->get_students_by_teacher("li").value().size(), 1u);
}

// The second run adds neither students nor a second class, yet its message gives 50 again. The
// number is therefore not a count of newly added records.
TEST_F(ClassStoreTest, TemplateImportRunsOnceButReportsFiftyEachTime) {
    for (int run = 0; run < 2; ++run) {
        EXPECT_EQ(classes_->import_class_template("teach", "high_school_50").message,
                  "成功导入 50 名学生");
    }
    const Json students = stored("students");
    ASSERT_EQ(students.size(), 50u);
    // The stored hash isn't known beforehand, so the password is compared with itself. This line
    // checks the other three values and that there are no further fields; the password is verified
    // separately below.
    EXPECT_EQ(students[0], Json({{"id", "202520701"},
                                 {"name", "学生1"},
                                 {"class", "高中班级"},
                                 {"password", students[0]["password"]}}));
    // The ids are consecutive: 202520701 plus 49 is 202520750.
    EXPECT_EQ(students[49]["id"], "202520750");
    EXPECT_TRUE(crypto::verify_password("init-pw", students[49]["password"].get<std::string>()));
    const Json classes = stored("classes");
    ASSERT_EQ(classes.size(), 1u);
    EXPECT_EQ(classes[0]["headTeacher"], "教师");
    EXPECT_EQ(classes[0]["subjectTeachers"], Json::array({"教师"}));
    EXPECT_EQ(classes_->import_class_template("teach", "nope").message, "模板不存在");
}

// A missing head teacher reads as "未设置", but one stored as empty text stays empty. Subject
// teachers always come back as a list here: missing gives [], and " x ,y," is split, trimmed and
// freed of its empty last part.
TEST_F(ClassStoreTest, DetailsNormaliseTheTeacherFields) {
    ASSERT_TRUE(accounts_
                    ->modify_accounts([](Json& store) {
                        store["classes"] = Json::parse(R"([{"name": "a"},
                          {"name": "b", "headTeacher": "", "subjectTeachers": " x ,y,"}])");
                        return true;
                    })
                    .ok());
    EXPECT_EQ(classes_->get_all_classes_with_details().value(), Json::parse(R"([
      {"name": "a", "headTeacher": "未设置", "subjectTeachers": []},
      {"name": "b", "headTeacher": "", "subjectTeachers": ["x", "y"]}])"));
}

TEST_F(ClassStoreTest, FailedSaveReportsItAndKeepsTheFile) {
    const std::string before = accounts_text();
    // A directory can't be opened as a file for writing, so taking this name makes the save fail
    // while accounts.json itself stays readable.
    stdfs::create_directory(paths_.data_folder() / "accounts.json.tmp");
    EXPECT_EQ(classes_->add_class({{"name", "一班"}}).message, "保存账号数据失败");
    EXPECT_EQ(classes_->import_class_template("teach", "high_school_50").message,
              "保存账号数据失败");
    // No student "x" exists, and still the failed save is reported: the delete saves even when it
    // removed nothing.
    EXPECT_EQ(classes_->batch_delete_students({"x"}).outcome.message, "保存账号数据失败");
    EXPECT_EQ(accounts_text(), before);
}

}  // namespace
}  // namespace tv::data
