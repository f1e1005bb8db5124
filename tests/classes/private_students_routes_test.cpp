// The private students API: every endpoint's answers and refusals, stored hashes that are
// never answered, concurrent adds, batches, and hostile input that changes nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "common/crypto.hpp"
#include "support/server_fixture.hpp"

namespace tv {
namespace {
namespace stdfs = std::filesystem;
using testing::Browser;

// Each test has one teacher, li, whose private students are kept in a JSON file of their own.
// Tests act through the API and then read that file to see what was really stored.
class PrivateStudentsRoutesTest : public testing::ServerFixture {
  protected:
    void SetUp() override {
        ServerFixture::SetUp();
        add_teacher("li", "pw-li-123");
    }
    // Logs in afresh on each call and returns a separate browser, so keep the result when several
    // requests should share a session.
    Browser teacher() { return logged_in("li", "pw-li-123"); }
    stdfs::path file() { return paths_.template_folder() / "li" / "student.json"; }
    // Reads the file anew each time, so an earlier result does not follow later changes. A missing
    // or broken file makes the parse throw; call this after a successful add or save.
    Json on_disk() {
        std::ifstream in(file());
        return Json::parse(in);
    }
    // The id goes into the path without escaping, so it has to be plain characters.
    testing::Reply put(Browser& b, const std::string& id, const Json& body) {
        return b.call("PUT", "/api/teacher/private-students/" + id, body.dump(),
                      "application/json");
    }
    // A plain char pointer, which is why it is wrapped in std::string before a suffix is added.
    static constexpr const char* kBase = "/api/teacher/private-students";
};

TEST_F(PrivateStudentsRoutesTest, EveryEndpointNeedsATeacher) {
    Browser anon = browser();
    const std::vector<std::pair<std::string, std::string>> routes = {
        {"GET", kBase},
        {"GET", std::string(kBase) + "/initial-password"},
        {"POST", kBase},
        {"POST", std::string(kBase) + "/batch"},
        {"POST", std::string(kBase) + "/batch-delete"},
        {"POST", std::string(kBase) + "/reset-password"},
        {"PUT", std::string(kBase) + "/1"},
        {"DELETE", std::string(kBase) + "/1"},
    };
    for (const auto& [method, path] : routes) {
        // The same empty object goes to every route, including those that want an array, and the
        // answer is still 401: the login check comes before the body is looked at.
        auto r = anon.call(method, path, "{}", "application/json");
        EXPECT_EQ(r.status, 401) << method << " " << path;
        EXPECT_EQ(r.json["message"], "未登录");
    }
    // Refused requests must not even create the teacher's file.
    EXPECT_FALSE(stdfs::exists(file()));
}

TEST_F(PrivateStudentsRoutesTest, AddStoresTheHashedDefaultAndNeverAnswersAPassword) {
    Browser b = teacher();
    auto r = b.post_json(kBase, {{"id", "1001"}, {"name", "张三"}});
    // Compares the text of the answer, so the order of the fields counts as well. A class that was
    // not sent is answered as empty text.
    EXPECT_EQ(
        r.json.dump(),
        R"({"success":true,"message":"添加成功","student":{"id":"1001","name":"张三","class":""}})");
    r = b.post_json(kBase,
                    {{"id", "1002"}, {"name", "李四"}, {"password", "pw2"}, {"class", "二班"}});
    EXPECT_EQ(r.json["success"], true);
    const Json disk = on_disk();
    ASSERT_EQ(disk.size(), 2u);
    std::vector<std::string> keys;
    // The first student was sent with just an id and a name, yet the stored record has all four
    // fields in a fixed order.
    for (auto& [k, v] : disk[0].items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "password", "class"}));
    // The stored value is checked by verifying a password against it, as it is a hash and cannot
    // be compared with the plain text.
    EXPECT_TRUE(crypto::verify_password(services_->accounts().default_initial_password(),
                                        disk[0]["password"].get<std::string>()));
    EXPECT_TRUE(crypto::verify_password("pw2", disk[1]["password"].get<std::string>()));
    EXPECT_EQ(disk[1]["class"], "二班");

    auto list = b.get(kBase);
    EXPECT_EQ(list.json["students"].size(), 2u);
    // Searches the raw body, so the word may not appear anywhere in the answer, be it as a field
    // or inside a value.
    EXPECT_EQ(list.response.body.find("password"), std::string::npos);
    // The plain password must not turn up in what the server printed either.
    EXPECT_EQ(printed().find("pw2"), std::string::npos);

    // The default password logs in.
    auto login =
        browser().post_json("/api/login/private-student",
                            {{"teacherPhone", "li"},
                             {"studentId", "1001"},
                             {"password", services_->accounts().default_initial_password()}});
    EXPECT_EQ(login.json["success"], true);
}

// The page says what a student without a password of their own logs in with.
TEST_F(PrivateStudentsRoutesTest, TeachersAreToldTheInitialPassword) {
    Browser b = teacher();
    auto r = b.get(std::string(kBase) + "/initial-password");
    EXPECT_EQ(r.status, 200);
    // The value comes from the same service that supplies the default on adding, so what the
    // teacher is told cannot drift from what gets stored.
    EXPECT_EQ(r.json,
              Json({{"success", true},
                    {"initial_password", services_->accounts().default_initial_password()}}));
}

TEST_F(PrivateStudentsRoutesTest, AddRefusals) {
    Browser b = teacher();
    // One student must exist for the repeated id case, and it gives the file a content to compare
    // with afterwards.
    ASSERT_EQ(b.post_json(kBase, {{"id", "1"}, {"name", "a"}}).json["success"], true);
    const Json before = on_disk();
    struct Case {
        std::string body;
        int status;
        const char* message;
    };
    // A missing or empty field is told apart from an id of the wrong kind: the number 7 gets the
    // message about text, not the one about empty fields. An id of two dots is refused although it
    // has none of the characters the message lists. Arrays, bare text and broken JSON share one
    // answer.
    const Case cases[] = {
        {R"({"name": "a"})", 400, "学号和姓名不能为空"},
        {R"({"id": "2", "name": ""})", 400, "学号和姓名不能为空"},
        {R"({"id": "1", "name": "b"})", 400, "学号已存在"},
        {R"({"id": 7, "name": "b"})", 400, "学号必须是文本，且不能包含“/”“\\”“:”"},
        {R"({"id": "a/b", "name": "b"})", 400, "学号必须是文本，且不能包含“/”“\\”“:”"},
        {R"({"id": "..", "name": "b"})", 400, "学号必须是文本，且不能包含“/”“\\”“:”"},
        {R"([{"id": "3", "name": "b"}])", 400, "请求数据必须是JSON对象"},
        {R"("text")", 400, "请求数据必须是JSON对象"},
        {"{broken", 400, "请求数据必须是JSON对象"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        auto r = b.call("POST", kBase, c.body, "application/json");
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.json["success"], false);
        EXPECT_EQ(r.json["message"], c.message);
    }
    // Compares the parsed content, so no refused body may have added or altered a student.
    EXPECT_EQ(on_disk(), before);
}

TEST_F(PrivateStudentsRoutesTest, BatchAddsReportsErrorsAndDefaultsNames) {
    Browser b = teacher();
    // Entries are taken in order and judged one by one: the first 1 is added, the second is a
    // duplicate of it, 2 is added without a name, and the last three fail. That makes 2 added and
    // 4 errors, and a bad entry does not hold back the good ones.
    auto r = b.post_json(std::string(kBase) + "/batch", Json::array({{{"id", "1"}, {"name", "甲"}},
                                                                     {{"id", "1"}, {"name", "乙"}},
                                                                     {{"id", "2"}},
                                                                     {{"name", "无号"}},
                                                                     {{"id", "x:y"}},
                                                                     "not an object"}));
    EXPECT_EQ(r.json["success"], true);
    EXPECT_EQ(r.json["message"], "成功添加 2 名学生");
    // Errors follow the order of the input. An entry without an id, or one that is not an object,
    // is listed under 未知. The raw literal has two backslashes because dump() escapes the single
    // one in the message.
    EXPECT_EQ(r.json["errors"].dump(),
              R"([{"id":"1","reason":"学号已存在"},{"id":"未知","reason":"缺少学号"},)"
              R"({"id":"x:y","reason":"学号必须是文本，且不能包含“/”“\\”“:”"},)"
              R"({"id":"未知","reason":"缺少学号"}])");
    EXPECT_EQ(on_disk()[1]["name"], "学生2");

    // Id 1 is already stored, so nothing can be added. That is success false with status 200,
    // unlike a body of the wrong shape, which gets 400 below.
    r = b.post_json(std::string(kBase) + "/batch", Json::array({{{"id", "1"}}}));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.json["success"], false);
    EXPECT_EQ(r.json["message"], "没有可添加的学生");
    EXPECT_EQ(r.json["errors"].size(), 1u);

    r = b.post_json(std::string(kBase) + "/batch", {{"id", "5"}});
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.json["message"], "数据格式错误，应为数组");

    // 5000 entries are far over the limit of 500. The final count of 2 shows that the whole batch
    // is refused and not cut down to its first 500.
    Json huge = Json::array();
    for (int i = 0; i < 5000; ++i) huge.push_back({{"id", "h" + std::to_string(i)}});
    r = b.post_json(std::string(kBase) + "/batch", huge);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.json["message"], "一次最多添加 500 名学生");
    EXPECT_EQ(on_disk().size(), 2u);
}

TEST_F(PrivateStudentsRoutesTest, BatchOfFiftyWithOwnPasswordsHashesEachOnce) {
    Browser b = teacher();
    Json batch = Json::array();
    // Students with an odd number get a password of their own, such as p7 for s7. Those with an
    // even number send an empty one, which on adding means the default.
    for (int i = 0; i < 50; ++i)
        batch.push_back(
            {{"id", "s" + std::to_string(i)}, {"password", i % 2 ? "p" + std::to_string(i) : ""}});
    auto r = b.post_json(std::string(kBase) + "/batch", batch);
    ASSERT_EQ(r.json["message"], "成功添加 50 名学生");
    const Json disk = on_disk();
    // Steps of 7 check eight records, 0 to 49, alternating between even and odd, so both kinds are
    // covered. Indexing by i relies on the file keeping the order of the batch.
    for (int i = 0; i < 50; i += 7) {
        const std::string expect =
            i % 2 ? "p" + std::to_string(i) : services_->accounts().default_initial_password();
        EXPECT_TRUE(crypto::verify_password(expect, disk[i]["password"].get<std::string>())) << i;
    }
}

TEST_F(PrivateStudentsRoutesTest, UpdateRules) {
    Browser b = teacher();
    ASSERT_EQ(b.post_json(kBase, {{"id", "1"}, {"name", "甲"}, {"password", "old"}, {"class", "c"}})
                  .json["success"],
              true);
    // Empty text means different things by field: an empty password leaves the old one in place,
    // while an empty name is stored as it is. The class was not sent and stays c.
    EXPECT_EQ(put(b, "1", {{"password", ""}, {"name", ""}}).json["message"], "更新成功");
    Json rec = on_disk()[0];
    EXPECT_EQ(rec["name"], "");
    EXPECT_EQ(rec["class"], "c");
    EXPECT_TRUE(crypto::verify_password("old", rec["password"].get<std::string>()));
    // The path decides which student is changed. The id in the body is ignored, so a student
    // cannot be renumbered this way.
    EXPECT_EQ(put(b, "1", {{"password", "new"}, {"class", "d"}, {"id", "9"}}).json["success"],
              true);
    rec = on_disk()[0];
    EXPECT_EQ(rec["id"], "1");
    EXPECT_EQ(rec["class"], "d");
    EXPECT_TRUE(crypto::verify_password("new", rec["password"].get<std::string>()));
    // An update does not create a student: an unknown id is 404, while a body that is not an
    // object is 400.
    auto r = put(b, "404", {{"name", "x"}});
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.json["message"], "学生不存在");
    EXPECT_EQ(b.call("PUT", std::string(kBase) + "/1", "[]", "application/json").status, 400);
}

TEST_F(PrivateStudentsRoutesTest, DeleteBatchDeleteAndReset) {
    Browser b = teacher();
    // Four students are set up and used up step by step, so the order of the blocks matters: 1
    // goes first, then 2, which leaves 3 and 4 at positions 0 and 1 for the reset.
    ASSERT_EQ(b.post_json(std::string(kBase) + "/batch",
                          Json::array({{{"id", "1"}}, {{"id", "2"}}, {{"id", "3"}}, {{"id", "4"}}}))
                  .json["success"],
              true);
    auto r = b.call("DELETE", std::string(kBase) + "/1", "");
    EXPECT_EQ(r.json["message"], "删除成功");
    r = b.call("DELETE", std::string(kBase) + "/1", "");
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.json["message"], "学生不存在");

    const std::string bd = std::string(kBase) + "/batch-delete";
    // A missing list and an empty one get the same answer.
    for (const Json& body : {Json::object(), Json({{"studentIds", Json::array()}})}) {
        r = b.post_json(bd, body);
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(r.json["message"], "请选择要删除的学生");
    }
    r = b.post_json(bd, {{"studentIds", {2, "nope"}}});  // a number does not match the text "2"
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.json["message"], "没有找到匹配的学生");
    // Unknown ids are passed over when at least one matches, and the message counts just those
    // deleted.
    r = b.post_json(bd, {{"studentIds", {"2", "nope"}}});
    EXPECT_EQ(r.json["message"], "成功删除 1 名学生");

    const std::string reset = std::string(kBase) + "/reset-password";
    r = b.post_json(reset, {{"studentIds", {"3", "4"}}, {"newPassword", "fresh"}});
    EXPECT_EQ(r.json["message"], "成功重置 2 名学生密码");
    // The new password must not be repeated in the answer.
    EXPECT_EQ(r.response.body.find("fresh"), std::string::npos);
    EXPECT_TRUE(crypto::verify_password("fresh", on_disk()[0]["password"].get<std::string>()));
    // Resetting to an empty password is accepted, but the login treats an empty password as an
    // incomplete form, so the student cannot log in with it.
    r = b.post_json(reset, {{"studentIds", {"3"}}, {"newPassword", ""}});
    EXPECT_EQ(r.json["success"], true);
    EXPECT_EQ(browser()
                  .post_json("/api/login/private-student",
                             {{"teacherPhone", "li"}, {"studentId", "3"}, {"password", ""}})
                  .json["message"],
              "请填写完整信息");
    // Leaving newPassword out sets the default.
    r = b.post_json(reset, {{"studentIds", {"4"}}});
    EXPECT_TRUE(crypto::verify_password(services_->accounts().default_initial_password(),
                                        on_disk()[1]["password"].get<std::string>()));
    // With no ids at all a reset answers 404, where batch-delete answers 400.
    r = b.post_json(reset, Json::object());
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.json["message"], "没有找到匹配的学生");
}

TEST_F(PrivateStudentsRoutesTest, ConcurrentAddsFromTwoBrowsersAllSurvive) {
    Browser first = teacher();
    // All threads send this one cookie, so they act as the same teacher and write to the same
    // file.
    const std::string cookie = first.cookie();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            Browser b = browser();
            b.set_cookie(cookie);
            for (int i = 0; i < 5; ++i) {
                // Ids are t * 100 + i, giving 0 to 4, 100 to 104 and so on up to 304, so no add
                // can fail as a duplicate.
                auto r = b.post_json(
                    kBase, {{"id", std::to_string(t * 100 + i)}, {"name", "n"}, {"password", "x"}});
                EXPECT_EQ(r.json["success"], true) << r.response.body;
            }
        });
    }
    for (auto& th : threads) th.join();
    // Each add has to read the list and write it back. If two overlapped, one would overwrite the
    // other and fewer than 4 * 5 = 20 would remain.
    EXPECT_EQ(on_disk().size(), 20u);
}

TEST_F(PrivateStudentsRoutesTest, UnreadableListIsKeptAsideNotSilentlyReplaced) {
    // No student has been added yet, so the folder may not exist, and opening a file does not
    // create one.
    stdfs::create_directories(file().parent_path());
    // The text breaks off before its closing brace and bracket, as after an interrupted write. The
    // unnamed stream closes here, so the server sees the file complete in its broken form.
    std::ofstream(file()) << "[{\"id\": \"1\", \"name\": \"张三\"";
    Browser b = teacher();
    // A list that cannot be parsed is shown as empty and not as an error, so a later add would
    // wipe it out if no copy were kept.
    EXPECT_EQ(b.get(kBase).json["students"], Json::array());
    ASSERT_EQ(b.post_json(kBase, {{"id", "2"}, {"name", "李四"}}).json["success"], true);
    // Listing and then adding must leave one copy between them, neither none nor one each.
    int copies = 0;
    for (const auto& e : stdfs::directory_iterator(file().parent_path()))
        if (e.path().filename().string().starts_with("student.json.corrupt-")) ++copies;
    EXPECT_EQ(copies, 1);
}

TEST_F(PrivateStudentsRoutesTest, LargeListStillLoadsAndGrows) {
    // About 20 MB of students.
    Json big = Json::array();
    const std::string filler(1000, 'x');
    for (int i = 0; i < 20000; ++i)
        big.push_back(
            {{"id", std::to_string(i)}, {"name", filler}, {"password", "h"}, {"class", ""}});
    // Saves through the store directly, because the API takes at most 500 students in a batch.
    ASSERT_TRUE(services_->data->private_students.save_private_students("li", big));
    // The names alone are 20000 * 1000 bytes, which is exactly the limit; the other fields and the
    // punctuation take the file past it.
    EXPECT_GT(stdfs::file_size(file()), 20u * 1000 * 1000);
    Browser b = teacher();
    EXPECT_EQ(b.post_json(kBase, {{"id", "new"}, {"name", "n"}, {"password", "p"}}).json["success"],
              true);
    // The add through the API must keep the 20000 students it loaded and append one.
    EXPECT_EQ(on_disk().size(), 20001u);
}

}  // namespace
}  // namespace tv
