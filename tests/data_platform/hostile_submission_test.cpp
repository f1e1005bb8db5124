// Submissions built to hurt the server: nesting deep enough to overflow the stack and
// records that indentation makes far larger than the request.
#include <gtest/gtest.h>

#include <chrono>

#include "common/fs.hpp"
#include "common/json_limits.hpp"
#include "data_platform/submission_store.hpp"
#include "support/server_fixture.hpp"

namespace tv::data_platform {
namespace {
namespace stdfs = std::filesystem;
using tv::testing::Browser;
using tv::testing::Reply;

std::string nested(std::size_t depth, const std::string& inner = "1") {
    return std::string(depth, '[') + inner + std::string(depth, ']');
}

// A submission whose "x" holds the given JSON text.
std::string submission_with(const std::string& x) {
    return R"({"teacher":"teach","activity_id":"q","student_id":"s","x":)" + x + "}";
}

std::string multipart_with_data(const std::string& data) {
    return "--B\r\nContent-Disposition: form-data; name=\"data\"\r\n\r\n" + data +
           "\r\n--B\r\nContent-Disposition: form-data; name=\"files\"; filename=\"a.png\"\r\n"
           "Content-Type: image/png\r\n\r\nPNG\r\n--B--\r\n";
}

class HostileSubmissionTest : public tv::testing::ServerFixture {
  protected:
    stdfs::path data_dir() { return paths_.template_folder() / "teach" / "data" / "q"; }
    stdfs::path upload_dir() { return paths_.template_folder() / "teach" / "uploads" / "q"; }
};

TEST_F(HostileSubmissionTest, DeepNestingIsRefusedInEveryBodyForm) {
    Browser b = browser();
    const std::string deep = submission_with(nested(100'000));
    struct Case {
        const char* what;
        std::string body;
        std::string content_type;
    };
    const std::vector<Case> cases = {
        {"json", deep, "application/json"},
        {"no type", deep, ""},
        {"text", deep, "text/plain"},
        {"multipart data field", multipart_with_data(deep), "multipart/form-data; boundary=B"},
        {"just past the limit", submission_with(nested(128)), "application/json"},
    };
    for (const auto& c : cases) {
        Reply r = b.call("POST", "/api/submit", c.body, c.content_type);
        EXPECT_EQ(r.status, 400) << c.what << ": " << r.response.body;
        EXPECT_EQ(r.json.value("message", ""), json::kTooDeepMessage) << c.what;
    }
    // A deep body to any other route is refused the same way, before its handler runs.
    Reply other = b.call("POST", "/api/login/teacher", nested(60'000), "application/json");
    EXPECT_EQ(other.status, 400) << other.response.body;
    EXPECT_FALSE(stdfs::exists(data_dir()));
    EXPECT_FALSE(stdfs::exists(upload_dir()));

    // The object itself is one level: 127 arrays inside it are the most a body may hold.
    Reply ok = b.call("POST", "/api/submit", submission_with(nested(127)), "application/json");
    EXPECT_EQ(ok.status, 201) << ok.response.body;
}

TEST_F(HostileSubmissionTest, OversizedRecordIsRefusedBeforeAnythingIsWritten) {
    // Small compact, large once written indented: 100 levels of two spaces on each of 2 000
    // lines.
    std::string ones = "1";
    for (int i = 0; i < 2000; ++i) ones += ",1";
    const std::string body = submission_with(nested(100, ones));
    ASSERT_LT(body.size(), 5'000u);

    SubmissionStore store(paths_, kDefaultCacheBudget, 100'000);
    Submission s;
    const Json parsed = json::parse(body);
    s.teacher = parsed["teacher"];
    s.activity_id = parsed["activity_id"];
    s.student_id = parsed["student_id"];
    s.rest["x"] = parsed["x"];
    s.uploads.push_back({"a.png", "PNG"});
    const data_platform::Reply r = store.submit(s);
    EXPECT_EQ(r.status, 413);
    EXPECT_EQ(r.body.value("message", ""), "提交的数据过大，超过服务器允许的单条记录大小");
    EXPECT_FALSE(stdfs::exists(data_dir()));
    EXPECT_FALSE(stdfs::exists(upload_dir()));

    // The same record fits the default limit.
    Browser b = browser();
    Reply stored = b.call("POST", "/api/submit", body, "application/json");
    EXPECT_EQ(stored.status, 201) << stored.response.body;
}

// A teacher's folder that is a link leading out of the courseware root takes no records:
// at once when it is a link from the start, and within the second the server keeps its
// last look at the folder when it becomes one later.
TEST_F(HostileSubmissionTest, TeacherFolderLinkedOutsideTakesNoRecords) {
    const stdfs::path outside = paths_.template_folder().parent_path() / "elsewhere";
    stdfs::create_directories(outside);
    stdfs::create_directory_symlink(outside, paths_.template_folder() / "linked");
    ManualClock clock;
    SubmissionStore store(paths_, kDefaultCacheBudget, kDefaultMaxRecordBytes, clock);
    const auto submit = [&](const std::string& teacher) {
        Submission s;
        s.teacher = teacher;
        s.activity_id = "q";
        s.student_id = "s1";
        return store.submit(s);
    };
    EXPECT_EQ(submit("linked").status, 400);

    stdfs::create_directories(paths_.template_folder() / "teach");
    EXPECT_EQ(submit("teach").status, 201);
    stdfs::rename(paths_.template_folder() / "teach", paths_.template_folder() / "teach-old");
    stdfs::create_directory_symlink(outside, paths_.template_folder() / "teach");
    clock.advance(std::chrono::milliseconds(1100));
    const data_platform::Reply late = submit("teach");
    EXPECT_EQ(late.status, 400);
    EXPECT_EQ(late.body.value("message", ""), "无效的教师用户名");
    EXPECT_TRUE(stdfs::is_empty(outside));
}

}  // namespace
}  // namespace tv::data_platform
