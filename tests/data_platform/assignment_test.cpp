// Assignments: the endpoints over the teacher data cache, their refusals, concurrent changes,
// and the assignment files with their name rules and extension allow-list.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "common/fs.hpp"
#include "data_platform/assignment_files.hpp"
#include "support/server_fixture.hpp"

namespace tv::data_platform {
namespace {

namespace stdfs = std::filesystem;
using tv::testing::Browser;
using tv::testing::Reply;

class AssignmentTest : public tv::testing::ServerFixture {
  protected:
    // The base SetUp has to run first, because add_teacher works on the server and folders it
    // prepares.
    void SetUp() override {
        ServerFixture::SetUp();
        add_teacher("li", "li-pw");
        add_teacher("zhang", "zhang-pw");
    }
    Browser li() { return logged_in("li", "li-pw"); }
    static Reply send(Browser& b, const std::string& method, const std::string& target,
                      const Json& body) {
        return b.call(method, target, body.dump(), "application/json");
    }
    // A reply without a message gives an empty string, so a failed comparison shows up as a normal
    // test failure and not as an exception.
    static std::string message(const Reply& r) { return r.json.value("message", ""); }
    // Reads the teacher cache inside the running server and not an endpoint, so it shows what was
    // really stored, whatever the reply said.
    Json stored(const std::string& teacher) {
        return services_->data->teachers.get_teacher_data(teacher)["assignments"];
    }
    // The id is converted from UTF-8 explicitly, so that ids outside ASCII name the same folder on
    // each platform.
    stdfs::path files_dir(const std::string& teacher, const std::string& id) const {
        return paths_.data_folder() / ("teacher_" + teacher) / "assignments" / fs::from_utf8(id);
    }
    // Builds a multipart form by hand: the text fields first, then each file as a part named
    // "files", so one request can carry several. Values are inserted unescaped, so names passed in
    // must not contain quotes or line breaks.
    static Reply upload(Browser& b, const std::string& id,
                        const std::vector<std::pair<std::string, std::string>>& fields,
                        const std::vector<std::pair<std::string, std::string>>& files) {
        // The text must not occur inside the data sent. The body puts two more dashes before it at
        // each part, while the Content-Type header carries it bare.
        const std::string boundary = "----tvassignmentboundary";
        std::string body;
        for (const auto& [name, value] : fields)
            body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name +
                    "\"\r\n\r\n" + value + "\r\n";
        for (const auto& [filename, data] : files)
            body += "--" + boundary +
                    "\r\nContent-Disposition: form-data; name=\"files\"; filename=\"" + filename +
                    "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + data + "\r\n";
        // The dashes after the boundary mark the end of the form; without them a parser would wait
        // for another part.
        body += "--" + boundary + "--\r\n";
        return b.call("POST", "/api/assignments/" + id + "/files", body,
                      "multipart/form-data; boundary=" + boundary);
    }
};

// The smallest body that create accepts: a title and a non-empty class list. Tests that need a
// known id copy it and add one.
const Json kHomework = {{"title", "第一单元"}, {"classNames", {"一班"}}};

TEST_F(AssignmentTest, CreateReadListAndDefaults) {
    Browser t = li();
    Reply r = send(t, "POST", "/api/assignments", kHomework);
    ASSERT_EQ(r.status, 200) << r.json.dump();
    EXPECT_EQ(message(r), "作业创建成功");
    const Json a = r.json["assignment"];
    // The keys are collected in the order they were sent, so the comparison fixes the layout of a
    // new assignment as well as its set of fields.
    std::vector<std::string> keys;
    for (const auto& [k, v] : a.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "title", "description", "gradingPrompt",
                                              "aiToolsEnabled", "autoGradingEnabled", "showAnswer",
                                              "classNames", "questions", "createdBy", "createdAt",
                                              "updatedAt"}));
    const std::string id = a["id"];
    // 11 characters for "assignment_" and 10 hexadecimal digits make 21. The length is asserted
    // first because substr(11) below throws on a shorter text.
    ASSERT_EQ(id.size(), 21u);
    EXPECT_EQ(id.rfind("assignment_", 0), 0u);
    EXPECT_EQ(id.substr(11).find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(a["description"], "");
    EXPECT_EQ(a["aiToolsEnabled"], false);
    EXPECT_EQ(a["autoGradingEnabled"], false);
    EXPECT_EQ(a["showAnswer"], true);
    EXPECT_EQ(a["questions"], Json::array());
    EXPECT_EQ(a["createdBy"], "li");
    // Both times must come from one reading of the clock, or a new assignment could look as if it
    // had been edited.
    EXPECT_EQ(a["createdAt"], a["updatedAt"]);

    EXPECT_EQ(t.get("/api/assignments/" + id).json["assignment"], a);
    EXPECT_EQ(t.get("/api/assignments").json["assignments"], Json::array({a}));
    // Only the teacher's own.
    Browser z = logged_in("zhang", "zhang-pw");
    EXPECT_EQ(z.get("/api/assignments").json["assignments"], Json::array());
    r = z.get("/api/assignments/" + id);
    // Another teacher's assignment gives the same answer as one that does not exist, so the reply
    // does not tell whether the id is in use.
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(message(r), "作业不存在");
}

TEST_F(AssignmentTest, CreateRefusals) {
    Browser t = li();
    struct Case {
        Json body;
        int status;
        const char* message;
    };
    // Empty, zero and false values count as missing, not just absent keys. The second row lacks
    // both fields and names title, so title is checked before classNames. The array body fails
    // before any field is looked at and is answered with 500, not 400.
    const Case cases[] = {
        {{{"classNames", Json::array()}, {"title", "t"}}, 400, "缺少字段 classNames"},
        {{{"title", ""}}, 400, "缺少字段 title"},
        {{{"title", "t"}, {"classNames", false}}, 400, "缺少字段 classNames"},
        {{{"title", 0}, {"classNames", {"a"}}}, 400, "缺少字段 title"},
        {{{"title", "t"}, {"classNames", {"a"}}, {"id", "../x"}}, 400, "作业ID无效"},
        {Json::array({1}), 500, "服务器错误: 请求数据必须是JSON对象"},
    };
    for (const auto& c : cases) {
        const Reply r = send(t, "POST", "/api/assignments", c.body);
        EXPECT_EQ(r.status, c.status) << c.body.dump();
        EXPECT_EQ(message(r), c.message) << c.body.dump();
        EXPECT_EQ(r.json["success"], false);
    }
    Json with_id = kHomework;
    with_id["id"] = "hw1";
    EXPECT_EQ(send(t, "POST", "/api/assignments", with_id).status, 200);
    const Reply again = send(t, "POST", "/api/assignments", with_id);
    EXPECT_EQ(again.status, 400);
    EXPECT_EQ(message(again), "作业ID已存在");
    // One entry in all: neither the duplicate nor any of the refused bodies above left something
    // behind.
    EXPECT_EQ(stored("li").size(), 1u);

    // This browser never logged in. hw1 exists by now and the body is valid, so a 401 can only
    // come from the missing session.
    Browser anon = browser();
    for (const auto& [method, target] :
         std::vector<std::pair<std::string, std::string>>{{"GET", "/api/assignments"},
                                                          {"GET", "/api/assignments/hw1"},
                                                          {"POST", "/api/assignments"},
                                                          {"PUT", "/api/assignments/hw1"},
                                                          {"DELETE", "/api/assignments/hw1"},
                                                          {"GET", "/api/assignments/hw1/files"}}) {
        const Reply r = send(anon, method, target, kHomework);
        EXPECT_EQ(r.status, 401) << method << " " << target;
        EXPECT_EQ(message(r), "未登录");
    }
}

TEST_F(AssignmentTest, UpdateChangesOnlyWhatIsSentAndDeleteKeepsFiles) {
    Browser t = li();
    Json with_id = kHomework;
    with_id["id"] = "hw1";
    const Json created = send(t, "POST", "/api/assignments", with_id).json["assignment"];
    // The update must get a later time than the creation. Without the pause both could fall into
    // the same tick of the clock and the comparison of updatedAt below would fail at random.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));

    // The id in the body is to be ignored: the expected object further down keeps "hw1".
    Reply r = send(t, "PUT", "/api/assignments/hw1", {{"showAnswer", false}, {"id", "other"}});
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(message(r), "作业更新成功");
    Json expected = created;
    expected["showAnswer"] = false;
    // The new time cannot be predicted, so it is taken from the reply. The comparison then proves
    // that showAnswer and updatedAt are the only differences.
    expected["updatedAt"] = r.json["assignment"]["updatedAt"];
    EXPECT_EQ(r.json["assignment"], expected);
    EXPECT_NE(expected["updatedAt"], created["updatedAt"]);
    // Null and empty values replace as sent.
    r = send(t, "PUT", "/api/assignments/hw1", {{"description", nullptr}, {"questions", ""}});
    // A key sent as null is stored as null and not treated as left out. The type is not checked
    // either: questions turns from a list into a text.
    EXPECT_TRUE(r.json["assignment"]["description"].is_null());
    EXPECT_EQ(r.json["assignment"]["questions"], "");

    r = send(t, "PUT", "/api/assignments/none", {{"title", "x"}});
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(message(r), "作业不存在");
    // The body is a JSON string and not an object, which is answered with 500 as it is on create.
    EXPECT_EQ(send(t, "PUT", "/api/assignments/hw1", "text").status, 500);

    // A file is uploaded before the deletion so that there is something on disk that could be
    // lost.
    ASSERT_EQ(upload(t, "hw1", {}, {{"a.pdf", "PDF"}}).status, 200);
    r = t.call("DELETE", "/api/assignments/hw1", "");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(message(r), "作业删除成功");
    EXPECT_EQ(stored("li"), Json::array());
    // Deleting takes the entry out of the teacher's list but leaves the attachments where they
    // are.
    EXPECT_TRUE(stdfs::exists(files_dir("li", "hw1") / "attachments/a.pdf"));
    // Deleting again finds no entry and gives 404, even though the folder is still there.
    r = t.call("DELETE", "/api/assignments/hw1", "");
    EXPECT_EQ(r.status, 404);
}

// Changes of one teacher from many threads at once: none is lost.
TEST_F(AssignmentTest, ConcurrentChangesOfOneTeacherAreAllKept) {
    constexpr int kThreads = 6;
    constexpr int kEach = 10;
    // One login serves all the threads: its cookie is copied into each thread's own browser, so
    // the requests run in parallel as the same teacher without sharing a browser object.
    Browser setup = li();
    Json with_id = kHomework;
    with_id["id"] = "shared";
    with_id["questions"] = Json::array();
    ASSERT_EQ(send(setup, "POST", "/api/assignments", with_id).status, 200);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([this, t, cookie = setup.cookie()] {
            Browser b = browser();
            b.set_cookie(cookie);
            for (int i = 0; i < kEach; ++i) {
                Json body = kHomework;
                // Thread and counter make the ids distinct, from a0_0 to a5_9, so no request is
                // refused as a duplicate.
                body["id"] = "a" + std::to_string(t) + "_" + std::to_string(i);
                EXPECT_EQ(send(b, "POST", "/api/assignments", body).status, 200);
            }
        });
    for (auto& th : threads) th.join();
    // The shared assignment plus 6 times 10 new ones make 61. Each create has to check and extend
    // the list as one step; two that read the same list would lose an entry.
    EXPECT_EQ(stored("li").size(), 1u + kThreads * kEach);
    // The endpoints change the cached data only. The flag is still set, so the write to disk is
    // left to a later save.
    EXPECT_TRUE(services_->data->teachers.is_modified("li"));
}

TEST(AssignmentFileNames, CleaningTable) {
    // Both kinds of slash, spaces and the characters ":", "*" and "?" become underscores, one for
    // each, so "y*?" ends as "y__". Upper case in the extension is kept.
    const std::pair<const char*, const char*> cases[] = {
        {"作业 1.doc", "作业_1.doc"}, {"a/b\\c d.PDF", "a_b_c_d.PDF"},
        {"x:y*?.png", "x_y__.png"},   {"Ünïcode-ok_1.2.txt", "Ünïcode-ok_1.2.txt"},
        {".hidden", ".hidden"},       {"name.tar.gz", "name.tar.gz"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(clean_assignment_file_name(in), out) << in;
    // The name without its extension has 151 characters. The cut after 100 drops the rest of the
    // x's and the final 长, and the extension is added back whole.
    const std::string long_name = std::string(150, 'x') + "长.pdf";
    EXPECT_EQ(clean_assignment_file_name(long_name), std::string(100, 'x') + ".pdf");
}

TEST_F(AssignmentTest, SavedFilesTheirFoldersUrlsAndAllowList) {
    const AssignmentFiles files(paths_);
    // No file type, student or question is given here, so the file lands directly in the
    // attachments folder.
    auto u = files.save_assignment_file("li", "hw1", "作业 1.doc", "one");
    ASSERT_TRUE(u.ok()) << u.error();
    EXPECT_EQ(u.value(), "/data/teacher_li/assignments/hw1/attachments/作业_1.doc");
    // The cleaned name is already taken, so "_1" goes in before the extension and the earlier file
    // is not replaced.
    u = files.save_assignment_file("li", "hw1", "作业 1.doc", "two");
    EXPECT_EQ(u.value(), "/data/teacher_li/assignments/hw1/attachments/作业_1_1.doc");
    EXPECT_EQ(fs::read_file(files_dir("li", "hw1") / "attachments/作业_1_1.doc"), "two");

    // Student files go into a tree of their own: the student's id and then the question. Two
    // students can use the same file name without a clash.
    u = files.save_assignment_file("li", "hw1", "ans.png", "S", "student_attachments", "S01", "2");
    EXPECT_EQ(u.value(), "/data/teacher_li/assignments/hw1/student/S01/question_2/ans.png");
    EXPECT_TRUE(stdfs::exists(files_dir("li", "hw1") / "student/S01/question_2/ans.png"));
    // For teacher attachments the question index becomes a plain subfolder "3", without the
    // "question_" prefix that student files get.
    u = files.save_assignment_file("li", "hw1", "q.jpg", "Q", "attachments", "", "3");
    EXPECT_EQ(u.value(), "/data/teacher_li/assignments/hw1/attachments/3/q.jpg");
    // Another type name is used as the folder name itself. ".MP4" passes, so the extension is
    // compared without regard to case while the stored name keeps its capitals.
    u = files.save_assignment_file("li", "hw1", "v.MP4", "V", "questions");
    EXPECT_EQ(u.value(), "/data/teacher_li/assignments/hw1/questions/v.MP4");

    struct Refused {
        std::string name, type, student, index, message;
    };
    // The extension is what follows the last dot, so "a.pdf:evil" is judged as ".pdf:evil" and not
    // as a PDF. The last three rows use an allowed extension, so each can only fail on its type,
    // student or index, which become parts of the path.
    const Refused refused[] = {
        {"", "attachments", "", "0", "没有选择文件"},
        {"page.html", "attachments", "", "0", "文件保存失败: 不支持的文件类型 .html"},
        {"x.SVG", "attachments", "", "0", "文件保存失败: 不支持的文件类型 .SVG"},
        {"a.js", "student_attachments", "S1", "0", "文件保存失败: 不支持的文件类型 .js"},
        {"a.xhtml", "attachments", "", "0", "文件保存失败: 不支持的文件类型 .xhtml"},
        {"a.pdf:evil", "attachments", "", "0", "文件保存失败: 不支持的文件类型 .pdf:evil"},
        {"noext", "attachments", "", "0", "文件保存失败: 不支持的文件类型"},
        {"a.pdf", "..", "", "0", "文件保存失败: 无效的名称 .."},
        {"a.pdf", "student_attachments", "../x", "0", "文件保存失败: 无效的名称 ../x"},
        {"a.pdf", "attachments", "", "a/b", "文件保存失败: 无效的名称 a/b"},
    };
    for (const auto& c : refused) {
        const auto r =
            files.save_assignment_file("li", "hw2", c.name, "x", c.type, c.student, c.index);
        EXPECT_FALSE(r.ok()) << c.name;
        // Only the beginning is compared, because some messages go on with a list of what may be
        // uploaded.
        EXPECT_EQ(r.error().substr(0, c.message.size()), c.message) << c.name;
    }
    EXPECT_FALSE(stdfs::exists(files_dir("li", "hw2") / "attachments/page.html"));

    // Clears the earlier output, so the message found below comes from the cleanup.
    printed();
    EXPECT_TRUE(files.cleanup_assignment_files("li", "hw1"));
    EXPECT_FALSE(stdfs::exists(files_dir("li", "hw1")));
    EXPECT_NE(printed().find("🗑️ 删除作业文件目录: "), std::string::npos);
    // Nothing was ever stored under this id. Cleaning up still succeeds, so callers need not check
    // first.
    EXPECT_TRUE(files.cleanup_assignment_files("li", "never"));
    // Joined to the path, ".." would mean the teacher's whole folder, so the id is refused before
    // anything is removed.
    EXPECT_FALSE(files.cleanup_assignment_files("li", ".."));
}

TEST_F(AssignmentTest, TeacherUploadsListingServingAndRemoval) {
    Browser t = li();
    Json with_id = kHomework;
    with_id["id"] = "hw1";
    ASSERT_EQ(send(t, "POST", "/api/assignments", with_id).status, 200);

    // One allowed and one refused file in the same request: the good one is stored and listed, the
    // other gets an entry in errors, and success is false because not all went through.
    Reply r =
        upload(t, "hw1", {{"questionIndex", "2"}}, {{"题目 图.png", "IMG"}, {"x.html", "<b>"}});
    EXPECT_EQ(r.json["success"], false);
    ASSERT_EQ(r.json["files"].size(), 1u);
    const std::string url = r.json["files"][0]["url"];
    EXPECT_EQ(url, "/data/teacher_li/assignments/hw1/attachments/2/题目_图.png");
    EXPECT_EQ(r.json["errors"][0]["message"],
              "文件保存失败: 不支持的文件类型 .html，只能上传文档、图片、音频或视频");
    // Without a questionIndex the file belongs to question "0", as the listing below shows.
    EXPECT_EQ(upload(t, "hw1", {}, {{"讲义.pdf", "PDF"}}).json["success"], true);
    EXPECT_EQ(upload(t, "none", {}, {{"a.pdf", "P"}}).status, 404);
    // A file type other than the teacher's own is refused with 400, even though the assignment
    // exists and the file would be allowed.
    EXPECT_EQ(upload(t, "hw1", {{"fileType", "student"}}, {{"a.pdf", "P"}}).status, 400);

    // The served URL is the file.
    r = browser().get(url);
    EXPECT_EQ(r.status, 200);

    r = t.get("/api/assignments/hw1/files");
    ASSERT_EQ(r.json["files"].size(), 2u) << r.json.dump();
    // The entry for question 0 comes before the one for question 2, although it was uploaded
    // later.
    EXPECT_EQ(r.json["files"][0]["name"], "讲义.pdf");
    EXPECT_EQ(r.json["files"][0]["questionIndex"], "0");
    EXPECT_EQ(r.json["files"][1]["questionIndex"], "2");
    EXPECT_EQ(r.json["files"][1]["url"], url);

    // Removal needs the stored name with its underscore, not the name used for the upload, and the
    // question index, because the same name may exist in several subfolders.
    r = send(t, "DELETE", "/api/assignments/hw1/files",
             {{"questionIndex", "2"}, {"name", "题目_图.png"}});
    EXPECT_EQ(r.status, 200);
    // From the attachments folder, three steps up lead exactly to the teacher's assignments.json.
    // The request must end in 404, and the last check confirms that the file is still there.
    r = send(t, "DELETE", "/api/assignments/hw1/files", {{"name", "../../../assignments.json"}});
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(t.get("/api/assignments/hw1/files").json["files"].size(), 1u);
    EXPECT_TRUE(stdfs::exists(paths_.data_folder() / "teacher_li/assignments.json"));
}

}  // namespace
}  // namespace tv::data_platform
