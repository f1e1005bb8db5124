// The submission API in-process: storing JSON and multipart submissions, listing with
// filter, sort and paging, and deletion with attachments.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <set>
#include <thread>

#include "common/fs.hpp"
#include "common/regex.hpp"
#include "data_platform/submission_store.hpp"
#include "support/server_fixture.hpp"

namespace tv::data_platform {
namespace {
namespace stdfs = std::filesystem;
using tv::testing::Browser;
using tv::testing::Reply;

// One part of a form body, kept an aggregate so that a test can write {"teacher", "t1"} for a
// field and {"files", "PNG", "p.png", true} for a file. is_file alone decides whether a file name
// is sent, so a file part can also carry an empty name, as a browser sends for a file input left
// blank.
struct Part {
    std::string name{};
    std::string value{};
    std::string filename{};  // set: a file part
    bool is_file = false;
};

// Joins the parts with CRLF framing and ends with the closing delimiter. Names and values go in
// unescaped, so a quote in a name or the boundary inside a value would break the form.
std::string multipart(const std::vector<Part>& parts, const std::string& boundary = "XyZb0und") {
    std::string body;
    for (const auto& p : parts) {
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + p.name + "\"";
        if (p.is_file)
            body += "; filename=\"" + p.filename + "\"\r\nContent-Type: application/octet-stream";
        // The empty line ends the part's headers. The CRLF after the value belongs to the next
        // delimiter and not to the value, so "PNGDATA" arrives as 7 bytes.
        body += "\r\n\r\n" + p.value + "\r\n";
    }
    return body + "--" + boundary + "--\r\n";
}
// Must name the same boundary as the default argument of multipart(), or the server finds no parts
// in the body.
const std::string kMultipart = "multipart/form-data; boundary=XyZb0und";

// Reads in binary so that the bytes compare exactly. A file that cannot be opened gives an empty
// string, not an error.
std::string read_text(const stdfs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Keys in the order the object holds them, so comparing with a vector checks the order of the
// fields as well as their presence.
std::vector<std::string> keys_of(const Json& o) {
    std::vector<std::string> k;
    for (auto& [key, v] : o.items()) k.push_back(key);
    return k;
}

class SubmissionTest : public tv::testing::ServerFixture {
  protected:
    // Records lie in <teacher>/data/<task>, attachments in <teacher>/uploads/<task>. The task here
    // is the folder name, which for an activity_id such as "course/unit3" is just "unit3".
    // from_utf8 lets Chinese names be given as plain literals.
    stdfs::path task_dir(const std::string& teacher, const std::string& task) {
        return paths_.template_folder() / fs::from_utf8(teacher) / "data" / fs::from_utf8(task);
    }
    stdfs::path upload_dir(const std::string& teacher, const std::string& task) {
        return paths_.template_folder() / fs::from_utf8(teacher) / "uploads" / fs::from_utf8(task);
    }
    // A missing folder sets ec and counts as 0, so a test that must tell missing from empty has to
    // call exists() too. Every entry counts, whatever its kind.
    std::size_t count_files(const stdfs::path& dir) {
        std::size_t n = 0;
        std::error_code ec;
        for (auto it = stdfs::directory_iterator(dir, ec); !ec && it != stdfs::directory_iterator();
             ++it)
            ++n;
        return n;
    }
    Reply submit(Browser& b, const Json& body) { return b.post_json("/api/submit", body); }
    // The query is appended as it is, so special characters must be percent-encoded by the caller.
    Reply list(Browser& b, const std::string& query) { return b.get("/api/submissions?" + query); }
};

TEST_F(SubmissionTest, JsonSubmissionIsStoredWithServerFieldsFirst) {
    Browser b = browser();
    // Sends "task" in place of "activity_id", plus two fields that collide with ones the server
    // writes, "_files" and "task_name", to show which side wins for each.
    Reply r = submit(b, Json::parse(R"({"teacher": "t1", "task": "quiz1", "student_id": "S1",
        "answer": "B", "_files": ["forged"], "task_name": "mine"})"));
    ASSERT_EQ(r.status, 201) << r.response.body;
    EXPECT_EQ(r.json["success"], true);
    EXPECT_EQ(r.json["message"], "提交成功");
    EXPECT_EQ(r.json["file_count"], 0);
    const std::string name = r.json["filename"];
    // The name is the date, the time, the student and 8 hex digits. The random-looking tail
    // matters because one student can submit twice within a second.
    EXPECT_TRUE(Regex("^\\d{8}_\\d{6}_S1_[0-9a-f]{8}\\.json$").full_match(name)) << name;

    const Json record = json::parse(read_text(task_dir("t1", "quiz1") / name));
    // "task" is gone, its value having become activity_id. "task_name" stays in its place among
    // the server's fields although the client's value replaced it, and the one free field,
    // "answer", comes last.
    EXPECT_EQ(keys_of(record),
              (std::vector<std::string>{"teacher", "activity_id", "task_name", "student_id",
                                        "_server_timestamp", "_files", "answer"}));
    EXPECT_EQ(record["activity_id"], "quiz1");
    EXPECT_EQ(record["task_name"], "mine");      // a client field may replace it
    EXPECT_EQ(record["_files"], Json::array());  // but never the list of stored files
    // No files came, so the task has no uploads folder; the first file makes it, also for a
    // task whose records' folder is known already.
    EXPECT_FALSE(stdfs::exists(upload_dir("t1", "quiz1")));
    // The JSON travels as the text of the "data" field, and the file beside it in a part named
    // "files".
    Reply with_file = b.call(
        "POST", "/api/submit",
        multipart({{"data", R"({"teacher": "t1", "activity_id": "quiz1", "student_id": "S2"})"},
                   {"files", "PNG", "p.png", true}}),
        kMultipart);
    ASSERT_EQ(with_file.status, 201) << with_file.response.body;
    EXPECT_EQ(count_files(upload_dir("t1", "quiz1")), 1u);
    // The record is written with 2-space indentation and Chinese kept as is.
    Reply zh = submit(b, Json::parse(R"({"teacher": "t1", "activity_id": "course/unit3",
        "student_id": "a/b", "答案": "甲"})"));
    ASSERT_EQ(zh.status, 201);
    const std::string zh_name = zh.json["filename"];
    // The slash of "a/b" becomes "_" in the file name, where it would otherwise start a subfolder.
    // The record itself keeps "a/b", as checked below.
    EXPECT_NE(zh_name.find("_a_b_"), std::string::npos);
    // Just the last segment of "course/unit3" names the folder, while activity_id in the record
    // stays whole.
    const std::string text = read_text(task_dir("t1", "unit3") / zh_name);
    EXPECT_NE(text.find("\n  \"答案\": \"甲\""), std::string::npos);
    const Json zrec = json::parse(text);
    EXPECT_EQ(zrec["activity_id"], "course/unit3");
    EXPECT_EQ(zrec["student_id"], "a/b");
}

// Sends one bad request after another and checks the folders at the end, so a single refusal that
// stored something fails the test.
TEST_F(SubmissionTest, RefusalsStoreNothing) {
    Browser b = browser();
    struct Case {
        std::string name;
        std::string body;
        std::string content_type;
        int status;
        // The 500 answers carry further detail after "服务器错误: ", so the table gives the beginning
        // of the message.
        std::string message;  // prefix
    };
    // A task ending in ".." counts as missing, so "a/.." gets the missing-fields message and not
    // one about paths. One file of a refused type turns down the whole request, the acceptable
    // a.png with it. The cut-off form keeps its first 300 bytes: three complete fields and the
    // start of the file part, with no closing delimiter.
    const std::vector<Case> cases = {
        {"empty object", "{}", "application/json", 400, "无效的 JSON 数据"},
        {"null", "null", "application/json", 400, "无效的 JSON 数据"},
        {"not json", "teacher=t1", "application/x-www-form-urlencoded", 500, "服务器错误: "},
        {"array", "[1]", "application/json", 500, "服务器错误: "},
        {"no student", R"({"teacher": "t1", "activity_id": "q"})", "application/json", 400,
         "缺少必要字段: teacher, activity_id/task, student_id"},
        {"dot task", R"({"teacher": "t1", "activity_id": "a/..", "student_id": "s"})",
         "application/json", 400, "缺少必要字段: teacher, activity_id/task, student_id"},
        {"teacher with ..", R"({"teacher": "..", "activity_id": "q", "student_id": "s"})",
         "application/json", 400, "无效的教师用户名"},
        {"teacher with slash", R"({"teacher": "t1/x", "activity_id": "q", "student_id": "s"})",
         "application/json", 400, "无效的教师用户名"},
        {"teacher is the root", R"({"teacher": ".", "activity_id": "q", "student_id": "s"})",
         "application/json", 400, "无效的教师用户名"},
        {"teacher right-to-left override",
         R"({"teacher": "\u202Etxt.exe", "activity_id": "q", "student_id": "s"})",
         "application/json", 400, "无效的教师用户名"},
        {"teacher zero-width space",
         R"({"teacher": "t\u200B1", "activity_id": "q", "student_id": "s"})", "application/json",
         400, "无效的教师用户名"},
        {"teacher hidden folder", R"({"teacher": ".t1", "activity_id": "q", "student_id": "s"})",
         "application/json", 400, "无效的教师用户名"},
        {"teacher speech folder", R"({"teacher": "speech", "activity_id": "q", "student_id": "s"})",
         "application/json", 400, "无效的教师用户名"},
        {"teacher speech folder in capitals",
         R"({"teacher": "Speech", "activity_id": "q", "student_id": "s"})", "application/json", 400,
         "无效的教师用户名"},
        {"form without files",
         multipart({{"teacher", "t1"}, {"activity_id", "q"}, {"student_id", "s"}}), kMultipart, 500,
         "服务器错误: "},
        {"bad data field", multipart({{"data", "{oops"}, {"files", "x", "a.txt", true}}),
         kMultipart, 400, "data 字段 JSON 解析失败"},
        {"one refused upload",
         multipart({{"teacher", "t1"},
                    {"activity_id", "q"},
                    {"student_id", "s"},
                    {"files", "ok", "a.png", true},
                    {"files", "MZ", "tool.EXE", true}}),
         kMultipart, 400, "文件类型不允许: tool.EXE"},
        {"cut-off form",
         multipart({{"teacher", "t1"},
                    {"activity_id", "q"},
                    {"student_id", "s"},
                    {"files", std::string(2000, 'x'), "a.png", true}})
             .substr(0, 300),
         kMultipart, 500, "服务器错误: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reply r = b.call("POST", "/api/submit", c.body, c.content_type);
        EXPECT_EQ(r.status, c.status) << r.response.body;
        EXPECT_EQ(r.json["success"], false);
        // rfind with position 0 can match at the start and nowhere else, which makes it a prefix
        // test. The default "" keeps a reply without a message from throwing.
        EXPECT_EQ(r.json.value("message", "").rfind(c.message, 0), 0u) << r.json.dump();
    }
    // Several cases name t1 and q with otherwise usable fields. Files written before the last
    // check had passed would show up here as a leftover folder.
    EXPECT_FALSE(stdfs::exists(paths_.template_folder() / "t1" / "data" / "q"));
    EXPECT_FALSE(stdfs::exists(paths_.template_folder() / "t1" / "uploads" / "q"));
}

TEST_F(SubmissionTest, MultipartWithFilesAndDataField) {
    Browser b = browser();
    // When a "data" field is present it supplies the record, and plain fields such as "note" are
    // dropped; without it the plain fields are used, as in the delete test below. Files count
    // under the name "files" and not under "other".
    const std::string body = multipart({
        {"data", R"({"teacher": "t1", "activity_id": "画图", "student_id": 7, "score": 3})"},
        {"files", "PNGDATA", "图1.PNG", true},
        {"files", "", "", true},  // an empty file input
        {"files", "second", "b.txt", true},
        {"other", "ignored", "c.txt", true},
        {"note", "plain fields are ignored"},
    });
    Reply r = b.call("POST", "/api/submit", body, kMultipart);
    ASSERT_EQ(r.status, 201) << r.response.body;
    // Three parts are named "files", but the one with an empty file name is skipped, which leaves
    // 2.
    EXPECT_EQ(r.json["file_count"], 2);
    const Json rec =
        json::parse(read_text(task_dir("t1", "画图") / r.json["filename"].get<std::string>()));
    // The number stays a number in the record. The student filter of the listing depends on this
    // difference between 7 and "7".
    EXPECT_EQ(rec["student_id"], 7);
    EXPECT_EQ(rec["score"], 3);
    EXPECT_FALSE(rec.contains("note"));
    ASSERT_EQ(rec["_files"].size(), 2u);
    const Json& f0 = rec["_files"][0];
    const Json& f1 = rec["_files"][1];
    EXPECT_EQ(keys_of(f0),
              (std::vector<std::string>{"original_name", "saved_name", "size", "url"}));
    EXPECT_EQ(f0["original_name"], "图1.PNG");
    EXPECT_EQ(f0["size"], 7);
    const std::string s0 = f0["saved_name"], s1 = f1["saved_name"];
    // The saved name takes nothing from "图1.PNG" but its extension, in lower case. The original
    // name survives in the record alone.
    EXPECT_TRUE(Regex("^\\d{8}_\\d{6}_[0-9a-f]{8}\\.png$").full_match(s0)) << s0;
    // The first 15 characters are the stamp: 8 for the date, the underscore and 6 for the time.
    // Files of one request share it, so the hex part has to keep them apart.
    EXPECT_EQ(s0.substr(0, 15), s1.substr(0, 15));  // one stamp per request
    EXPECT_NE(s0, s1);
    EXPECT_EQ(f0["url"], "/我的课件/t1/uploads/画图/" + s0);
    EXPECT_EQ(read_text(upload_dir("t1", "画图") / s0), "PNGDATA");
    // Only the two files: no temporary names left behind.
    EXPECT_EQ(count_files(upload_dir("t1", "画图")), 2u);
    // The uploaded file is served by the courseware route.
    Reply got = b.get(f0["url"].get<std::string>());
    EXPECT_EQ(got.status, 200);
}

TEST_F(SubmissionTest, ListingFiltersSortsAndPages) {
    Browser b = browser();
    // Client time stamps decide the order; equal keys keep the listing order.
    const std::vector<std::pair<std::string, Json>> records = {{"2026-01-01T08:00:00", "S1"},
                                                               {"2026-01-03T08:00:00", "S2"},
                                                               {"2026-01-02T08:00:00", "S1"},
                                                               {"2026-01-04T08:00:00", 123},
                                                               {"2026-01-05T08:00:00", "123"}};
    // "_server_timestamp" is another server field that the client's value replaces, which gives
    // the test fixed dates to sort by.
    for (const auto& [ts, student] : records)
        ASSERT_EQ(submit(b, {{"teacher", "t1"},
                             {"activity_id", "q"},
                             {"student_id", student},
                             {"_server_timestamp", ts}})
                      .status,
                  201);
    {
        // Three files that are not records: broken JSON, JSON that is no object, and another
        // extension. The listing passes over them and total stays 5. Each stream is a temporary
        // that closes at its semicolon, so the files are complete before the request.
        std::ofstream(task_dir("t1", "q") / "broken.json") << "{";
        std::ofstream(task_dir("t1", "q") / "list.json") << "[1]";
        std::ofstream(task_dir("t1", "q") / "notes.txt") << "x";
    }
    Reply all = list(b, "teacher=t1&activity_id=q");
    ASSERT_EQ(all.status, 200) << all.response.body;
    EXPECT_EQ(keys_of(all.json),
              (std::vector<std::string>{"success", "total", "offset", "limit", "submissions"}));
    EXPECT_EQ(all.json["total"], 5);
    EXPECT_EQ(all.json["limit"], 100);
    std::vector<std::string> order;
    for (const auto& r : all.json["submissions"]) order.push_back(r["_server_timestamp"]);
    EXPECT_EQ(order, (std::vector<std::string>{"2026-01-05T08:00:00", "2026-01-04T08:00:00",
                                               "2026-01-03T08:00:00", "2026-01-02T08:00:00",
                                               "2026-01-01T08:00:00"}));
    const Json& first = all.json["submissions"][0];
    // "_filename" is added to each record when it is listed. It comes last and leads back to the
    // file on disk, which is what a delete request needs.
    EXPECT_EQ(keys_of(first).back(), "_filename");
    EXPECT_TRUE(stdfs::exists(task_dir("t1", "q") / first["_filename"].get<std::string>()));

    struct Case {
        std::string query;
        int total;
        std::vector<std::string> stamps;  // dates only
        // Both are echoed as understood, before any clamping, so offset -99 comes back as -99
        // although the page starts at 0.
        long long offset, limit;
    };
    // total counts the records after the student filter and before paging. With 5 records,
    // offset=-2 starts at index 3, which is 01-02. A limit of -1 works like a slice end and drops
    // the last record, leaving 4. Text that is no number falls back to offset 0 and limit 100. The
    // largest values must give an empty page: adding offset and limit without care would overflow.
    const std::vector<Case> cases = {
        {"&student_id=S1", 2, {"01-02", "01-01"}, 0, 100},
        {"&student_id=123", 1, {"01-05"}, 0, 100},  // the number 123 does not match
        {"&offset=-1", 5, {"01-01"}, -1, 100},
        // A negative offset counts from the end once: the page is [total + offset, + limit),
        // its start clamped to 0.
        {"&offset=-1&limit=2", 5, {"01-01"}, -1, 2},
        {"&offset=-2&limit=1", 5, {"01-02"}, -2, 1},
        {"&offset=-99&limit=2", 5, {"01-05", "01-04"}, -99, 2},
        {"&offset=-9223372036854775807&limit=1", 5, {"01-05"}, -9223372036854775807LL, 1},
        {"&offset=-3&limit=2", 5, {"01-03", "01-02"}, -3, 2},
        {"&offset=1&limit=2", 5, {"01-04", "01-03"}, 1, 2},
        {"&limit=abc&offset=x", 5, {"01-05", "01-04", "01-03", "01-02", "01-01"}, 0, 100},
        {"&limit=0", 5, {}, 0, 0},
        {"&limit=-1", 5, {"01-05", "01-04", "01-03", "01-02"}, 0, -1},
        {"&offset=9", 5, {}, 9, 100},
        {"&offset=9223372036854775807&limit=9223372036854775807",
         5,
         {},
         9223372036854775807LL,
         9223372036854775807LL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        Reply r = list(b, "teacher=t1&activity_id=q" + c.query);
        ASSERT_EQ(r.status, 200);
        EXPECT_EQ(r.json["total"], c.total);
        EXPECT_EQ(r.json["offset"], c.offset);
        EXPECT_EQ(r.json["limit"], c.limit);
        std::vector<std::string> got;
        for (const auto& rec : r.json["submissions"])
            got.push_back(rec["_server_timestamp"].get<std::string>().substr(5, 5));
        EXPECT_EQ(got, c.stamps);
    }
}

TEST_F(SubmissionTest, ListingRefusalsAndEmptyTask) {
    // The listing needs no account; this one is for the login at the end of the test.
    add_teacher("t1", "pw");
    Browser anon = browser();
    struct Case {
        std::string query;
        int status;
        std::string message;
    };
    // "x/.." counts as a missing activity_id, as it does when submitting. %5C is a backslash,
    // refused in a teacher's name just like a slash.
    const std::vector<Case> cases = {
        {"activity_id=q", 400, "缺少教师参数"},
        {"teacher=t1", 400, "缺少 activity_id 参数"},
        {"teacher=t1&activity_id=x/..", 400, "缺少 activity_id 参数"},
        {"teacher=..&activity_id=q", 400, "无效的教师用户名"},
        {"teacher=a%5Cb&activity_id=q", 400, "无效的教师用户名"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        Reply r = list(anon, c.query);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.json["message"], c.message);
    }
    // A task nobody has submitted to is a normal empty listing and not a 404. The whole object is
    // compared, so an added field would fail here too.
    Reply empty = list(anon, "teacher=t1&activity_id=never");
    EXPECT_EQ(empty.json, Json::parse(R"({"success": true, "total": 0, "offset": 0, "limit": 100,
        "submissions": []})"));
    // The session's teacher stands in for a missing parameter.
    Browser t = logged_in("t1", "pw");
    // The anonymous browser got 400 for a query without a teacher; the login makes the difference.
    EXPECT_EQ(list(t, "activity_id=never").status, 200);
}

TEST_F(SubmissionTest, ListingSeesChangedAndRemovedFiles) {
    Browser b = browser();
    Reply r = submit(b, {{"teacher", "t1"}, {"activity_id", "q"}, {"student_id", "s"}, {"v", 1}});
    const std::string name = r.json["filename"];
    // This first listing matters: it gives the server a copy of the record that the edit below
    // then makes stale.
    EXPECT_EQ(list(b, "teacher=t1&activity_id=q").json["submissions"][0]["v"], 1);
    // Edited in place with another size: the cached copy is not used.
    Json rec = json::parse(read_text(task_dir("t1", "q") / name));
    rec["v"] = 22;
    // dump() without indentation writes one line where the stored record had several, so the size
    // changes for certain. The stream closes at the end of the statement, before the next listing.
    std::ofstream(task_dir("t1", "q") / name, std::ios::trunc) << rec.dump();
    EXPECT_EQ(list(b, "teacher=t1&activity_id=q").json["submissions"][0]["v"], 22);
    // Removed behind the server's back and not through the API, so the listing has to notice it
    // from the folder itself.
    stdfs::remove(task_dir("t1", "q") / name);
    EXPECT_EQ(list(b, "teacher=t1&activity_id=q").json["total"], 0);
}

// Listings are kept as sent per page while the task does not change, and made anew when it
// does; a task folder removed after its first submission is made again by the next one.
TEST_F(SubmissionTest, KeptListingsFollowTheTask) {
    Browser b = browser();
    // Uses EXPECT because the lambda returns a value, and gtest's ASSERT macros work in functions
    // returning void.
    const auto send = [&](const std::string& student) {
        Reply r = submit(b, {{"teacher", "t1"}, {"activity_id", "k"}, {"student_id", student}});
        EXPECT_EQ(r.status, 201) << r.response.body;
        return r;
    };
    const auto page = [&](const std::string& query) {
        return list(b, "teacher=t1&activity_id=k" + query);
    };
    send("a");
    send("b");
    Reply first = page("&limit=1");
    ASSERT_TRUE(first.response.shared_body);
    // The same query again must give the same kept body while nothing was submitted in between.
    EXPECT_EQ(page("&limit=1").response.shared_body, first.response.shared_body);
    // Each of the next three queries shares limit=1 with the kept page but differs in offset or
    // student. If a kept page were found by task and limit alone, they would get the wrong
    // records.
    EXPECT_EQ(page("&limit=1&offset=1").json["submissions"].size(), 1u);
    EXPECT_EQ(page("&limit=1&student_id=a").json["submissions"][0]["student_id"], "a");
    EXPECT_EQ(page("&limit=1&student_id=b").json["submissions"][0]["student_id"], "b");

    send("c");
    Reply after = page("&limit=1");
    // The third submission makes the kept page out of date, even though the query is unchanged.
    EXPECT_NE(after.response.shared_body, first.response.shared_body);
    EXPECT_EQ(after.json["total"], 3);

    // Deleted through the API.
    const std::string name = after.json["submissions"][0]["_filename"];
    // A failed ASSERT inside add_teacher would leave that helper and no more; the wrapper ends
    // this test as well. The account is made this late because submitting and listing work without
    // one.
    ASSERT_NO_FATAL_FAILURE(add_teacher("t1", "pw1"));
    Browser owner = logged_in("t1", "pw1");
    Reply del = owner.post_json("/api/submissions/delete",
                                {{"teacher", "t1"}, {"activity_id", "k"}, {"filenames", {name}}});
    ASSERT_EQ(del.status, 200) << del.response.body;
    EXPECT_EQ(page("&limit=1").json["total"], 2);

    // The whole task folder removed: the next submission makes it again.
    stdfs::remove_all(task_dir("t1", "k"));
    EXPECT_EQ(page("&limit=1").json["total"], 0);
    send("d");
    EXPECT_TRUE(stdfs::is_directory(task_dir("t1", "k")));
    // The limit leaves room for the removed records, so any that were still remembered would show
    // beside "d".
    Reply last = page("&limit=5");
    EXPECT_EQ(last.json["total"], 1);
    EXPECT_EQ(last.json["submissions"][0]["student_id"], "d");
}

// Every answered submission is in the very next listing, as stored on disk: before the
// task was ever listed, between polls, and after its folder was removed under the cache.
TEST_F(SubmissionTest, EveryAnsweredSubmissionIsInTheNextListing) {
    Browser b = browser();
    // The file names as the answers gave them, in order of sending. check() takes this as the
    // truth, so it has to be cleared or trimmed whenever files are removed by hand.
    std::vector<std::string> stored;
    const auto send = [&](int i) {
        Reply r =
            submit(b, {{"teacher", "t1"}, {"activity_id", "live"}, {"student_id", "s"}, {"i", i}});
        EXPECT_EQ(r.status, 201) << r.response.body;
        stored.push_back(r.json.value("filename", ""));
    };
    // Compares in both directions. The total must equal the number stored, which catches a record
    // listed twice, and the set of names must be the same, which catches a wrong or missing one. A
    // failed ASSERT leaves the lambda and not the whole test.
    const auto check = [&](const std::string& when) {
        // The limit is far above the 30 records that are there at most, so paging never hides one.
        Reply all = list(b, "teacher=t1&activity_id=live&limit=1000");
        ASSERT_EQ(all.json["total"], stored.size()) << when;
        std::set<std::string> listed;
        for (const auto& rec : all.json["submissions"]) {
            const std::string name = rec["_filename"];
            listed.insert(name);
            Json on_disk = json::parse(read_text(task_dir("t1", "live") / name));
            // The file has no "_filename"; it is put in before comparing because the listing adds
            // it.
            on_disk["_filename"] = name;
            EXPECT_EQ(rec, on_disk) << when << ": " << name;
        }
        EXPECT_EQ(listed, std::set<std::string>(stored.begin(), stored.end())) << when;
    };
    for (int i = 0; i < 20; ++i) send(i);
    check("first listing");
    // One submission, then one listing, ten times over: each poll finds a listing already made and
    // has to include exactly one new record.
    for (int i = 20; i < 30; ++i) {
        send(i);
        check("poll after submission " + std::to_string(i));
    }
    // The folder goes away with records written since the last poll, and comes back.
    for (int i = 30; i < 35; ++i) send(i);
    stdfs::remove_all(task_dir("t1", "live"));
    stored.clear();
    check("folder removed");
    for (int i = 35; i < 40; ++i) send(i);
    check("folder made again");
    // A task written before a restart's first listing: all its records, none twice.
    stdfs::remove_all(task_dir("t1", "live"));
    stored.clear();
    for (int i = 40; i < 45; ++i) send(i);
    // Takes away the record of i = 40 with no listing since the folder was removed, so 4 of the 5
    // must appear. What the server remembers from the answers alone would still give 5.
    stdfs::remove(task_dir("t1", "live") / stored.front());
    stored.erase(stored.begin());
    check("one removed before the first listing");
}

TEST_F(SubmissionTest, DeleteRemovesRecordsAndTheirAttachments) {
    add_teacher("t1", "pw");
    add_teacher("t2", "pw2");
    add_teacher("boss", "pwb", "admin");
    Browser b = browser();
    // Without a "data" field the record is made from the plain fields.
    const std::string body = multipart({{"teacher", "t1"},
                                        {"activity_id", "q"},
                                        {"student_id", "s"},
                                        {"files", "A", "a.txt", true},
                                        {"files", "B", "b.txt", true}});
    Reply r = b.call("POST", "/api/submit", body, kMultipart);
    ASSERT_EQ(r.status, 201);
    const std::string name = r.json["filename"];
    // A record that cannot be parsed, and so cannot say which attachments belong to it.
    std::ofstream(task_dir("t1", "q") / "bad.json") << "{";
    ASSERT_EQ(count_files(upload_dir("t1", "q")), 2u);

    Browser anon = browser();
    // The same valid request goes out without a login and then as another teacher. Both must leave
    // the record alone, since the owner's deletion further down still needs it.
    Json req = {{"teacher", "t1"}, {"activity_id", "q"}, {"filenames", {name}}};
    EXPECT_EQ(anon.post_json("/api/submissions/delete", req).status, 401);
    Browser other = logged_in("t2", "pw2", "10.0.0.2");
    Reply forbidden = other.post_json("/api/submissions/delete", req);
    EXPECT_EQ(forbidden.status, 403);
    EXPECT_EQ(forbidden.json["message"], "无权删除其他教师的数据");

    Browser t1 = logged_in("t1", "pw", "10.0.0.3");
    struct Case {
        Json body;
        int status;
        std::string message;
    };
    // Deleting always needs the teacher spelled out: the second case gets 400 although t1 is
    // logged in, unlike a listing, where the session fills the gap.
    const std::vector<Case> cases = {
        {{{"teacher", "t1"}, {"activity_id", "q"}, {"filenames", Json::array()}},
         400,
         "缺少必要参数"},
        {{{"activity_id", "q"}, {"filenames", {"x"}}}, 400, "缺少必要参数"},
        {{{"teacher", "t1"}, {"activity_id", "none"}, {"filenames", {"x"}}},
         404,
         "任务数据目录不存在"},
    };
    for (const auto& c : cases) {
        Reply e = t1.post_json("/api/submissions/delete", c.body);
        EXPECT_EQ(e.status, c.status) << c.body.dump();
        EXPECT_EQ(e.json["message"], c.message);
    }

    // One good name among three bad ones. The request still answers 200, deletes what it can and
    // reports the others in the order sent. The name leading out of the folder gets the same "not
    // found" as one that does not exist.
    Reply del = t1.post_json("/api/submissions/delete",
                             {{"teacher", "t1"},
                              {"activity_id", "q"},
                              {"filenames", {name, "../other.json", "bad.json", "gone.json"}}});
    ASSERT_EQ(del.status, 200);
    EXPECT_EQ(del.json, Json::parse(R"({"success": true, "deleted": [")" + name +
                                    R"("], "errors": ["../other.json: 文件不存在",
        "bad.json: 无法解析提交文件", "gone.json: 文件不存在"], "message": "成功删除 1 条记录"})"));
    // Both attachments went with the record that listed them in "_files".
    EXPECT_EQ(count_files(upload_dir("t1", "q")), 0u);
    EXPECT_FALSE(stdfs::exists(task_dir("t1", "q") / name));

    // An administrator may delete another teacher's records.
    Reply again = submit(b, {{"teacher", "t1"}, {"activity_id", "q"}, {"student_id", "s"}});
    Browser boss = logged_in("boss", "pwb", "10.0.0.4");
    Reply by_admin = boss.post_json(
        "/api/submissions/delete",
        {{"teacher", "t1"}, {"activity_id", "q"}, {"filenames", {again.json["filename"]}}});
    EXPECT_EQ(by_admin.json["message"], "成功删除 1 条记录");
}

TEST_F(SubmissionTest, ConcurrentSubmissionsAreAllListedAndHalfDeleted) {
    add_teacher("t1", "pw");
    // 64 * 50 = 3200 submissions, each with one file. Many fall within the same second, so the
    // names depend on their hex part to stay distinct.
    constexpr int kThreads = 64, kEach = 50;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it while the threads run. Each
        // thread has its own Browser; the atomic counter is what they share.
        threads.emplace_back([&, t] {
            Browser b = browser();
            for (int i = 0; i < kEach; ++i) {
                const std::string body =
                    multipart({{"data", Json({{"teacher", "t1"},
                                              {"activity_id", "load"},
                                              {"student_id", "s" + std::to_string(t)},
                                              {"i", i}})
                                            .dump()},
                               {"files", "file-" + std::to_string(t) + "-" + std::to_string(i),
                                "f.txt", true}});
                if (b.call("POST", "/api/submit", body, kMultipart).status != 201) ++failures;
            }
        });
    }
    for (auto& th : threads) th.join();
    ASSERT_EQ(failures.load(), 0);

    Browser t1 = logged_in("t1", "pw");
    // The limit must exceed 3200, or the split below would see just a part of the records.
    Reply all = list(t1, "teacher=t1&activity_id=load&limit=5000");
    ASSERT_EQ(all.json["total"], kThreads * kEach);
    std::vector<std::string> half;
    std::set<std::string> kept_files;
    for (std::size_t i = 0; i < all.json["submissions"].size(); ++i) {
        const auto& rec = all.json["submissions"][i];
        // Odd positions are deleted and even ones kept, 1600 each. For the kept ones the
        // attachment names are noted, to compare with the folder afterwards.
        if (i % 2)
            half.push_back(rec["_filename"]);
        else
            kept_files.insert(rec["_files"][0]["saved_name"].get<std::string>());
    }
    Reply del = t1.post_json("/api/submissions/delete",
                             {{"teacher", "t1"}, {"activity_id", "load"}, {"filenames", half}});
    EXPECT_EQ(del.json["deleted"].size(), half.size());
    EXPECT_EQ(del.json["errors"], Json::array());
    Reply rest = list(t1, "teacher=t1&activity_id=load&limit=5000");
    EXPECT_EQ(rest.json["total"], kThreads * kEach - static_cast<int>(half.size()));
    std::set<std::string> files_left;
    for (const auto& e : stdfs::directory_iterator(upload_dir("t1", "load")))
        files_left.insert(e.path().filename().string());
    // Equality proves both halves: no kept record lost its file, and no deleted one left its file
    // behind.
    EXPECT_EQ(files_left, kept_files);
}

}  // namespace
}  // namespace tv::data_platform
