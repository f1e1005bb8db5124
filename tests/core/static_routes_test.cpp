// The file-serving routes in-process: refusals, confinement, precedence, access to the
// teachers' own data files, and the template attachment headers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "common/fs.hpp"
#include "data_manager/shared_data.hpp"
#include "http/error_page.hpp"
#include "support/server_fixture.hpp"

namespace tv::core {
namespace {
namespace stdfs = std::filesystem;
using tv::testing::Browser;
using tv::testing::Reply;

// Parent folders are made first, since an ofstream does not create them. The temporary stream
// closes at the end of its statement, so the bytes are written when the call returns.
void put(const stdfs::path& p, const std::string& content) {
    stdfs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
}

// What a file answer would send: the opened file's bytes.
std::string file_body(const http::Response& r) {
    std::string out;
    // An answer can carry an open handle or just a path. The handle goes first, so the test
    // compares the bytes of the very file the route opened.
    if (r.file && r.file->handle) {
        char buf[4096];
        ssize_t n;
        off_t at = 0;
        // pread takes its own offset and leaves the descriptor's position alone. For the bytes
        // "PDF" the first call returns 3, at becomes 3, and the next call returns 0 and ends the
        // loop; an error returns -1 and ends it too.
        while ((n = ::pread(r.file->handle->fd(), buf, sizeof buf, at)) > 0) {
            out.append(buf, static_cast<std::size_t>(n));
            at += n;
        }
    } else if (r.file) {
        std::ifstream in(r.file->path, std::ios::binary);
        out.assign(std::istreambuf_iterator<char>(in), {});
    }
    return out;
}

// Builds one tree of small files, many with a text of their own, so the body of a 200 answer tells
// which file was sent. Many names that must be refused exist on disk too, which separates a 403 by
// rule from a 404 for a missing file.
class StaticRoutesTest : public tv::testing::ServerFixture {
  protected:
    void SetUp() override {
        ServerFixture::SetUp();
        // Three views on the same data files: teach owns teacher_teach, li owns teacher_li and the
        // backup with li in its name, and boss has the admin role.
        add_teacher("teach", "pw-teach");
        add_teacher("li", "pw-li");
        add_teacher("boss", "pw-boss", "admin");
        const auto web = paths_.web_folder();
        put(web / "login.html", "LOGIN");
        put(web / "teacher.html", "TEACHER");
        put(web / "a..b.html", "DOTS");
        put(web / "js/.hidden.js", "HIDDEN");
        put(web / "README", "README");
        put(web / "font.ttf", "TTF");
        put(web / ".env", "SECRET");
        put(dir_ / "outside.html", "OUTSIDE");
        const auto data = paths_.data_folder();
        put(data / "accounts2.json", "{}");
        put(data / "shared/page_templates.json", "[]");
        put(data / "key.pem", "KEY");
        put(data / ".git/config", "GIT");
        put(data / "notes.exe", "EXE");
        put(data / "notes", "NOTES");
        put(data / "teacher_teach/assignments.json", "[1]");
        put(data / "teacher_teach/submissions.json", "[2]");
        // Differs from assignments.json in case alone, so the set-up needs a case-sensitive file
        // system; elsewhere this write would replace the "[1]" that a later test expects.
        put(data / "teacher_teach/Assignments.JSON", "[9]");
        put(data / "teacher_teach/accounts.json", "{}");
        put(data / "teacher_li/assignments.json", "[3]");
        put(data / "backup_li_20260101_000000.json", "{}");
        put(data / "teacher_teach/assignments/A1/attachments/f.pdf", "PDF");
        put(data / "teacher_teach/assignments/A1/questions/q.png", "QPNG");
        put(data / "teacher_teach/assignments/A1/student/S1/question_2/s.png", "SPNG");
        put(data / "teacher_teach/temp_question_images/t.png", "TPNG");
        const auto cw = paths_.template_folder();
        // The same file name at two depths: directly in the teacher's folder it is refused, inside
        // an activity folder it is served.
        put(cw / "teach/student.json", "[]");
        put(cw / "teach/活动一/student.json", "[]");
        put(cw / "teach/活动一/.task.json", "{}");
        put(cw / "teach/活动一/index.html", "<html>活动</html>");
        put(paths_.upload_folder() / "u/file.bin", "BIN");
    }

    struct Case {
        std::string target;
        int status;
        std::string body;  // expected body, or the JSON message for refusals
    };
    // The ASSERT leaves just this helper, so a 200 answer without a file skips the remaining cases
    // of the list while the calling test goes on.
    void check(Browser& b, const std::vector<Case>& cases) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.target);
            Reply r = b.get(c.target);
            EXPECT_EQ(r.status, c.status) << r.response.body;
            if (r.status == 200) {
                ASSERT_TRUE(r.response.file);
                EXPECT_EQ(file_body(r.response), c.body);
            } else if (!c.body.empty()) {
                // Refusals come as a JSON object with a message or as plain text such as "404 Not
                // Found". A case with an empty body, like a redirect, checks the status alone.
                EXPECT_EQ(r.json.is_object() ? r.json.value("message", "") : r.response.body,
                          c.body);
            }
        }
    }
};

TEST_F(StaticRoutesTest, ShippedPagesAndTheirRefusals) {
    Browser b = browser();
    // README, font.ttf and a..b.html exist in the web folder and still get 403. The ".." paths are
    // refused even though they would lead back to teacher.html, also in the %2e%2e spelling. A NUL
    // byte or a name of 305 bytes, more than the 255 that common Linux file systems allow, must
    // end as a plain 404.
    check(b, {
                 {"/", 200, "LOGIN"},
                 {"/teacher.html", 200, "TEACHER"},
                 {"/x/../teacher.html", 403, "访问被拒绝"},
                 {"/x/%2e%2e/teacher.html", 403, "访问被拒绝"},
                 {"/.env", 403, "访问被拒绝"},
                 {"/js/.hidden.js", 403, "访问被拒绝"},
                 {"/README", 403, "访问被拒绝"},
                 {"/font.ttf", 403, "访问被拒绝"},
                 {"/a..b.html", 403, "访问被拒绝"},
                 {"/missing.html", 404, "文件不存在"},
                 {"/api/unknown", 403, "访问被拒绝"},
                 {"/%00.html", 404, "文件不存在"},
                 {"/" + std::string(300, 'a') + ".html", 404, "文件不存在"},
             });
    // A link inside the shipped folder that leads outside it is not followed.
    stdfs::create_symlink(dir_ / "outside.html", paths_.web_folder() / "link.html");
    check(b, {{"/link.html", 404, "文件不存在"}});
    // "/" is the login page also for a logged-in teacher.
    Browser t = logged_in("teach", "pw-teach");
    check(t, {{"/", 200, "LOGIN"}});
}

TEST_F(StaticRoutesTest, DataFolderRefusalsAndPrivateFiles) {
    Browser anon = browser();
    // ACCOUNTS.JSON, a\b.json and c:x.json are not created by the set-up, yet they get 403 where
    // missing.json gets 404: such names are refused whether or not the file exists. A name without
    // an ending, notes, is served here, unlike README in the web folder.
    check(anon, {
                    {"/data/accounts.json", 403, "访问被拒绝"},
                    {"/data/ACCOUNTS.JSON", 403, "访问被拒绝"},
                    {"/data/teacher_teach/accounts.json", 403, "访问被拒绝"},
                    {"/data/key.pem", 403, "访问被拒绝"},
                    {"/data/.git/config", 403, "访问被拒绝"},
                    {"/data/notes.exe", 403, "访问被拒绝"},
                    {"/data/a\\b.json", 403, "访问被拒绝"},
                    {"/data/c:x.json", 403, "访问被拒绝"},
                    {"/data/shared/page_templates.json", 200, "[]"},
                    {"/data/notes", 200, "NOTES"},
                    {"/data/missing.json", 404, "404 Not Found"},
                    {"/data/shared/../../outside.html", 403, "访问被拒绝"},
                    // The teachers' own data files and backups are not for everybody.
                    {"/data/teacher_teach/assignments.json", 403, "访问被拒绝"},
                    {"/data/teacher_teach/Assignments.JSON", 403, "访问被拒绝"},
                    {"/data/backup_li_20260101_000000.json", 403, "访问被拒绝"},
                });
    Browser teach = logged_in("teach", "pw-teach");
    check(teach, {
                     {"/data/teacher_teach/assignments.json", 200, "[1]"},
                     {"/data/teacher_teach/submissions.json", 200, "[2]"},
                     {"/data/teacher_li/assignments.json", 403, "访问被拒绝"},
                     {"/data/backup_li_20260101_000000.json", 403, "访问被拒绝"},
                 });
    Browser li = logged_in("li", "pw-li", "10.0.0.2");
    check(li, {{"/data/backup_li_20260101_000000.json", 200, "{}"}});
    Browser boss = logged_in("boss", "pw-boss", "10.0.0.3");
    // The admin role opens the files of other teachers, but accounts.json stays refused for it
    // too.
    check(boss, {
                    {"/data/teacher_li/assignments.json", 200, "[3]"},
                    {"/data/backup_li_20260101_000000.json", 200, "{}"},
                    {"/data/accounts.json", 403, "访问被拒绝"},
                });
    // A link with an innocent name that leads to a refused file is refused.
    put(paths_.data_folder() / "accounts.json", "{\"teachers\": []}");
    stdfs::create_symlink("../accounts.json", paths_.data_folder() / "shared/list.json");
    stdfs::create_symlink(paths_.data_folder() / "accounts.json",
                          paths_.data_folder() / "shared/abs.json");
    // Both links lead to accounts.json in the data folder; the relative target counts from
    // shared/, where the link lies. The relative link is refused because of its target, while the
    // absolute one is answered like a missing file.
    check(anon, {{"/data/shared/list.json", 403, "访问被拒绝"},
                 {"/data/shared/abs.json", 404, "404 Not Found"}});
}

TEST_F(StaticRoutesTest, CoursewareAndUploads) {
    Browser b = browser();
    // The percent-encoded address must reach the same file as the plain one. student.json is
    // refused in the teacher's own folder, in capitals too and when reached through "..", but
    // served one folder deeper. Leaving the courseware folder by ".." gives 403, leaving the
    // uploads folder 404.
    check(b,
          {
              {"/我的课件/teach/活动一/index.html", 200, "<html>活动</html>"},
              {"/%E6%88%91%E7%9A%84%E8%AF%BE%E4%BB%B6/teach/%E6%B4%BB%E5%8A%A8%E4%B8%80/index.html",
               200, "<html>活动</html>"},
              {"/我的课件/teach/student.json", 403, "访问被拒绝"},
              {"/我的课件/teach/STUDENT.JSON", 403, "访问被拒绝"},
              {"/我的课件/teach/活动一/../student.json", 403, "访问被拒绝"},
              {"/我的课件/teach/活动一/student.json", 200, "[]"},
              {"/我的课件/teach/活动一/.task.json", 403, "访问被拒绝"},
              {"/我的课件/teach/活动一/", 302, ""},
              {"/我的课件/../outside.html", 403, "访问被拒绝"},
              {"/uploads/u/file.bin", 200, "BIN"},
              {"/uploads/../outside.html", 404, "404 Not Found"},
          });
    Reply page = b.get("/我的课件/teach/活动一/index.html");
    // rfind with position 0 can match only at the start, so this is a prefix check that lets a
    // charset follow the type.
    EXPECT_EQ(page.response.headers.get_or("Content-Type").rfind("text/html", 0), 0u);
    stdfs::create_symlink(dir_, paths_.template_folder() / "teach/escape");
    check(b, {{"/我的课件/teach/escape/outside.html", 404, "404 Not Found"}});
}

TEST_F(StaticRoutesTest, AFolderAddressLeadsToItsIndexPageWhenThatMayBeServed) {
    // Three folders that must not redirect: one without an index page, one with an index page but
    // a dot name, and one whose index.html is itself a folder, made by writing a file into it.
    put(paths_.template_folder() / "teach/空文件夹/notes.txt", "N");
    put(paths_.template_folder() / "teach/.draft/index.html", "DRAFT");
    put(paths_.template_folder() / "teach/dir-index/index.html/x.html", "X");
    Browser b = browser();
    struct Redirect {
        std::string target;
        int status;
        std::string location;
    };
    const std::string encoded =
        "/%E6%88%91%E7%9A%84%E8%AF%BE%E4%BB%B6/teach/%E6%B4%BB%E5%8A%A8%E4%B8%80";
    // Location repeats the path in the spelling of the request, plain or encoded, adds a missing
    // slash and drops the query, so /?from=qr becomes /index.html. An empty location stands for an
    // answer without a redirect.
    for (const auto& c : std::vector<Redirect>{
             {"/我的课件/teach/活动一/", 302, "/我的课件/teach/活动一/index.html"},
             {"/我的课件/teach/活动一", 302, "/我的课件/teach/活动一/index.html"},
             {encoded + "/", 302, encoded + "/index.html"},
             {encoded + "/?from=qr", 302, encoded + "/index.html"},
             {"/我的课件/teach/空文件夹/", 404, ""},
             {"/我的课件/teach/.draft/", 403, ""},
             {"/我的课件/teach/dir-index/", 404, ""},
         }) {
        SCOPED_TRACE(c.target);
        Reply r = b.get(c.target);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.response.headers.get_or("Location"), c.location);
    }
    // A link named index.html that leads to a refused file does not open the folder.
    put(paths_.template_folder() / "teach/活动二/a.html", "A");
    // Seen from 活动二 the target is teach/student.json, which may not be served. The folder then
    // answers 404 and does not redirect to a page that would be refused.
    stdfs::create_symlink("../student.json", paths_.template_folder() / "teach/活动二/index.html");
    EXPECT_EQ(b.get("/我的课件/teach/活动二/").status, 404);
}

// A person typing an address gets a Chinese page; scripts and the API keep the JSON.
TEST_F(StaticRoutesTest, BrowserRequestsGetChineseErrorPagesAndScriptsKeepJson) {
    const std::string browser_accept =
        "text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,*/*;q=0.8";
    struct Case {
        std::string target;
        std::string accept;
        int status;
        std::string expect;  // in an HTML page when html, else the exact JSON/text body
        bool html;
    };
    // The HTML page needs two things: an Accept header that prefers HTML and an address outside
    // /api/, since the /api/ rows send the browser's header and still get JSON. Otherwise the
    // route keeps its own format, JSON for the web folder and plain text for courseware.
    for (const auto& c : std::vector<Case>{
             {"/missing.html", browser_accept, 404, "找不到这个页面", true},
             {"/.env", browser_accept, 403, "不能打开这个文件", true},
             {"/我的课件/teach/none.html", browser_accept, 404, "找不到这个页面", true},
             {"/我的课件/teach/活动一/.task.json", browser_accept, 403, "不能打开这个文件", true},
             {"/missing.html", "*/*", 404, R"({"success":false,"message":"文件不存在"})", false},
             {"/.env", "application/json", 403, R"({"success":false,"message":"访问被拒绝"})",
              false},
             {"/.env", "", 403, R"({"success":false,"message":"访问被拒绝"})", false},
             {"/我的课件/teach/none.html", "", 404, "404 Not Found", false},
             {"/api/no-such-route", browser_accept, 403,
              R"({"success":false,"message":"访问被拒绝"})", false},
             {"/api/qr-code", browser_accept, 400,
              R"({"success":false,"message":"缺少 text 参数"})", false},
         }) {
        SCOPED_TRACE(c.target + " / " + c.accept);
        http::Request req = http::Request::make("GET", c.target);
        req.remote_addr = "10.0.0.1";
        // An empty accept stands for a request without the header, not for a header with an empty
        // value.
        if (!c.accept.empty()) req.headers.set("Accept", c.accept);
        const http::Response r = app_->handle(req);
        EXPECT_EQ(r.status, c.status);
        if (c.html) {
            EXPECT_EQ(r.headers.get_or("Content-Type"), "text/html; charset=utf-8");
            EXPECT_NE(r.body.find("<html lang=\"zh-CN\">"), std::string::npos);
            EXPECT_NE(r.body.find(c.expect), std::string::npos) << r.body;
            EXPECT_NE(r.body.find("href=\"/\""), std::string::npos);
        } else {
            EXPECT_EQ(r.body, c.expect);
        }
    }
    // The address shown on the page is escaped.
    http::Request req = http::Request::make("GET", "/%3Cb%3Ex.html");
    req.headers.set("Accept", browser_accept);
    const http::Response r = app_->handle(req);
    // %3Cb%3E decodes to a b tag. This check alone would also pass if the page left the address
    // out, so the next one asks for the escaped form.
    EXPECT_EQ(r.body.find("<b>"), std::string::npos);
    EXPECT_NE(r.body.find("&lt;b&gt;"), std::string::npos);
}

TEST(PrefersHtml, OnlyAnExplicitlyPreferredHtmlCounts) {
    struct Case {
        std::string accept;
        bool html;
    };
    for (const auto& c : std::vector<Case>{
             {"text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8", true},
             {"text/html", true},
             {"TEXT/HTML; q=0.5, application/json;q=0.4", true},
             {"application/json, text/html;q=0.9", false},
             {"application/json", false},
             {"*/*", false},
             {"", false},
             {"text/html;q=0", false},
             {"text/*, application/json", false},
         }) {
        SCOPED_TRACE(c.accept);
        EXPECT_EQ(http::prefers_html(c.accept), c.html);
    }
}

TEST_F(StaticRoutesTest, AssignmentFilesAndTemporaryImages) {
    Browser b = browser();
    const std::string base = "/data/teacher_teach/assignments/A1/";
    // These routes answer 404 for names they reject as well as for missing files, unlike the 403
    // of the other data addresses. %5c decodes to a backslash, so that row tries "..\A1" as an
    // assignment name.
    check(b, {
                 {base + "attachments/f.pdf", 200, "PDF"},
                 {base + "questions/q.png", 200, "QPNG"},
                 {base + "student/S1/question_2/s.png", 200, "SPNG"},
                 {base + "attachments/none.pdf", 404, "文件不存在"},
                 {base + "attachments/../../../../../accounts.json", 404, "文件不存在"},
                 {"/data/teacher_teach/temp_question_images/t.png", 200, "TPNG"},
                 {"/data/teacher_teach/temp_question_images/none.png", 404, "文件不存在"},
                 {"/data/teacher_a:b/assignments/A1/x/f.pdf", 404, "文件不存在"},
                 {"/data/teacher_teach/assignments/..%5cA1/x/f.pdf", 404, "文件不存在"},
             });
    // A read never creates folders.
    check(b, {{"/data/teacher_teach/assignments/B9/attachments/f.pdf", 404, "文件不存在"},
              {"/data/teacher_ghost/temp_question_images/t.png", 404, "文件不存在"}});
    EXPECT_FALSE(stdfs::exists(paths_.data_folder() / "teacher_teach/assignments/B9"));
    EXPECT_FALSE(stdfs::exists(paths_.data_folder() / "teacher_ghost"));
    EXPECT_NE(printed().find("❌ 提供教师临时图片失败: "), std::string::npos);
}

TEST_F(StaticRoutesTest, TemplateAttachmentHeaders) {
    const auto folder = paths_.template_attachment_folder();
    put(folder / "u1.docx", "DOCX");
    put(folder / "u2.pdf", "PDF");
    put(folder / "u3.png", "PNG");
    put(folder / "u4.xyz", "XYZ");
    // The shared data links the stored name of a file to the name shown to users. u3.png and
    // u4.xyz get no entry, to show what happens without one.
    Json shared = services_->data->shared.get_shared_data();
    shared["promptTemplates"].push_back(
        {{"id", "p"}, {"attachment", {{"unique_filename", "u1.docx"}, {"filename", "讲义.docx"}}}});
    shared["assignmentTemplates"].push_back(
        {{"id", "a"}, {"attachment", {{"unique_filename", "u2.pdf"}, {"filename", "notes.pdf"}}}});
    services_->data->shared.update_shared_data(shared);

    Browser b = browser();
    struct Case {
        std::string name;
        std::string type;
        std::string disposition;
    };
    // The docx is sent as a download: its plain filename has an underscore for each of the two
    // Chinese characters, and filename* carries the real name as UTF-8, three percent-encoded
    // bytes per character. The PDF opens inline under its recorded name, the image has no
    // disposition, and the unknown ending falls back to a general type and the stored name.
    const Case cases[] = {
        {"u1.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
         "attachment; filename=\"__.docx\"; filename*=UTF-8''%E8%AE%B2%E4%B9%89.docx"},
        {"u2.pdf", "application/pdf", "inline; filename=\"notes.pdf\""},
        {"u3.png", "image/png", ""},
        {"u4.xyz", "application/octet-stream", "attachment; filename=\"u4.xyz\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reply r = b.get("/uploads/template_attachments/" + c.name);
        ASSERT_EQ(r.status, 200);
        EXPECT_EQ(r.response.headers.get_or("Content-Type"), c.type);
        EXPECT_EQ(r.response.headers.get_or("Content-Disposition"), c.disposition);
    }
    Reply none = b.get("/uploads/template_attachments/none.pdf");
    EXPECT_EQ(none.status, 404);
    EXPECT_EQ(none.json["message"], "文件不存在");
}

}  // namespace
}  // namespace tv::core
