// POST /api/web2local/convert in-process, against fake origins on 127.0.0.1.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "ai_services/fake_provider.hpp"
#include "common/crypto.hpp"
#include "common/fs.hpp"
#include "common/text.hpp"
#include "support/server_fixture.hpp"
#include "web2local/fake_origin.hpp"

namespace tv::testing {
namespace {

std::string utf8_page(const std::string& extra = "") {
    std::string page =
        "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>练习页</title></head><body>\n"
        "<h1>中文标题</h1>" +
        extra + "\n";
    // The paragraphs make the page long enough for the plain fetch to accept it; a very short body
    // would be sent on to the headless browser.
    for (int i = 0; i < 20; ++i)
        page += "<p>第" + std::to_string(i) + "段：这是一段正文内容。</p>\n";
    // The default conversion strips the noscript element, so its absence from the copy shows that
    // cleaning ran.
    return page + "<noscript>请启用脚本</noscript>\n</body></html>\n";
}

// "中文网页" and a comma in GBK.
std::string gbk_page() {
    const std::string words = "\xD6\xD0\xCE\xC4\xCD\xF8\xD2\xB3";
    std::string body = "<!DOCTYPE html><html><head><meta charset=\"gbk\"><title>" + words +
                       "</title></head><body>";
    // Each paragraph is 3 + 8 + 2 + 8 + 4 = 25 bytes, 1000 in all, which keeps this page from
    // looking too short as well.
    for (int i = 0; i < 40; ++i) body += "<p>" + words + "\xA3\xAC" + words + "</p>";
    return body + "</body></html>";
}

// The application under test with a teacher "t1" and a local origin to fetch from.
class ConvertTest : public ServerFixture {
  protected:
    void SetUp() override {
        env_["TV_NODE"] = "/nonexistent/node";  // the headless path has its own test
        env_["TV_FETCH_ALLOW"] = "127.0.0.1";
        // Looks names up in env_ at the time of the call, in place of the machine's own variables.
        ai_env_ = [this](const char* name) -> std::optional<std::string> {
            auto it = env_.find(name);
            if (it == env_.end()) return std::nullopt;
            return it->second;
        };
        // Has to come after ai_env_ is set, because the base class hands it to the services it
        // builds here.
        ServerFixture::SetUp();
        add_teacher("t1", "Passw0rd!");
    }
    // Goes through the real route, so the browser passed in must already be logged in unless the
    // refusal is what is tested.
    Reply convert(Browser& b, Json body) { return b.post_json("/api/web2local/convert", body); }
    std::filesystem::path teacher_dir() const { return dir_ / "我的课件" / "t1"; }
    // A missing file reads as "<missing>", which makes a failed comparison easy to recognise. A
    // check that some text is absent would pass on it, so pair such a check with one for text that
    // must be there.
    std::string read(const std::filesystem::path& p) const {
        return fs::read_file(p).value_or("<missing>");
    }
    // Matches a part of a line, so callers can stop before a size or another value that varies.
    // Leading spaces in the needle count. A reply without logs gives false.
    bool has_line(const Reply& r, const std::string& needle) const {
        for (const auto& l : r.json.value("logs", Json::array()))
            if (l.get<std::string>().find(needle) != std::string::npos) return true;
        return false;
    }

    // Set by SetUp; a change made later in a test is followed by a rebuild of the application.
    std::map<std::string, std::string> env_;
    // Plays the web site: the handler decides the answer, and requests() keeps what was asked of
    // it.
    FakeProvider origin_server;
};

TEST_F(ConvertTest, RequestChecks) {
    Browser anon = browser();
    // Without a session the answer is 401, although the URL itself is well formed.
    EXPECT_EQ(convert(anon, {{"url", "http://127.0.0.1/"}}).status, 401);
    Browser b = logged_in("t1", "Passw0rd!");
    // The URL must be http or https and not blank. The save path must stay inside the teacher's
    // folder and name something below it: "." and "a/.." both come back to the folder itself and
    // are refused. The names data, uploads and speech are refused as the first part of the path.
    struct Row {
        Json body;
        int status;
        std::string message;
    } rows[] = {
        {Json::object(), 400, "请提供网址"},
        {{{"url", "   "}}, 400, "请提供网址"},
        {{{"url", "ftp://example.com/"}}, 400, "请提供网址"},
        {{{"url", "file:///etc/passwd"}}, 400, "请提供网址"},
        {{{"url", "/etc/passwd"}}, 400, "请提供网址"},
        {{{"url", "http://127.0.0.1/"}, {"savePath", "../other"}}, 400, "无效的保存路径"},
        {{{"url", "http://127.0.0.1/"}, {"savePath", "/tmp/x"}}, 400, "无效的保存路径"},
        {{{"url", "http://127.0.0.1/"}, {"savePath", "."}}, 400, "无效的保存路径"},
        {{{"url", "http://127.0.0.1/"}, {"savePath", "a/.."}}, 400, "无效的保存路径"},
        {{{"url", "http://127.0.0.1/"}, {"savePath", "data"}}, 400, "无效的保存路径"},
        {{{"url", "http://127.0.0.1/"}, {"savePath", "uploads/page"}}, 400, "无效的保存路径"},
        {{{"url", "http://127.0.0.1/"}, {"savePath", "speech"}}, 400, "无效的保存路径"},
    };
    for (const Row& r : rows) {
        Reply reply = convert(b, r.body);
        EXPECT_EQ(reply.status, r.status) << r.body.dump();
        // The default is the opposite of what is expected, so a reply without "success" fails the
        // check too.
        EXPECT_FALSE(reply.json.value("success", true));
        // Just the beginning is compared, so the message may go on after it.
        EXPECT_TRUE(reply.json.value("message", "").starts_with(r.message)) << reply.response.body;
    }
    EXPECT_TRUE(origin_server.requests().empty());
    // A body that is not JSON counts as empty.
    Reply raw = b.call("POST", "/api/web2local/convert", "{not json", "application/json");
    EXPECT_EQ(raw.status, 400);
}

TEST_F(ConvertTest, DefaultConversionWritesACleanLocalCopy) {
    // The length is given because the bytes are binary data; the signature is 8 bytes long.
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "pixels";
    origin_server.set_handler([&](const FakeRequest&, FakeConnection& c) {
        c.respond(
            200, "text/html; charset=utf-8",
            utf8_page("<img src=\"data:image/png;base64," + crypto::base64_encode(png) + "\">"));
    });
    Browser b = logged_in("t1", "Passw0rd!");
    // The blanks around the URL must be trimmed before it is checked and fetched.
    Reply r = convert(b, {{"url", " " + origin(origin_server) + "/page "}});
    ASSERT_EQ(r.status, 200) << r.response.body;
    EXPECT_EQ(r.json["message"], "转换完成");
    EXPECT_EQ(r.json["output_path"], "localpage");
    std::vector<std::string> files = r.json["files"].get<std::vector<std::string>>();
    // The reply's order is not part of the check, so the names are sorted first.
    std::sort(files.begin(), files.end());
    // The embedded image became a file of its own. The data folder is created as well but is
    // empty, so it adds nothing to this list.
    EXPECT_EQ(files, (std::vector<std::string>{"image_0.png", "index.html"}));
    EXPECT_EQ(r.json["page_url"], "/我的课件/t1/localpage/index.html");
    const std::string index = read(teacher_dir() / "localpage" / "index.html");
    EXPECT_NE(index.find("<h1>中文标题</h1>"), std::string::npos);
    EXPECT_EQ(index.find("<noscript>"), std::string::npos);  // cleaned
    // Byte for byte what was encoded into the page, so the base64 text was decoded without loss.
    EXPECT_EQ(read(teacher_dir() / "localpage" / "image_0.png"), png);
    EXPECT_TRUE(std::filesystem::is_directory(teacher_dir() / "localpage" / "data"));
    EXPECT_TRUE(has_line(r, "  网页转换工具 — 转为本地运行"));
    EXPECT_TRUE(has_line(r, "  [抓取] 普通请求成功 ("));
    EXPECT_TRUE(has_line(r, "  [CDN] 无需替换（或未找到匹配）"));
    EXPECT_TRUE(has_line(r, "  [输出] index.html ("));
    EXPECT_TRUE(has_line(r, "  转换完成！"));
    EXPECT_TRUE(has_line(r, "    📄 index.html                     "));
    // Folders as the teacher knows them, never the server's own.
    EXPECT_TRUE(has_line(r, "  输出: localpage"));
    EXPECT_TRUE(has_line(r, "  输出目录: localpage"));
    // dir_ is the canonical path of the program folder, so this search covers the logs and the
    // other fields of the reply at once.
    EXPECT_EQ(r.response.body.find(dir_.string()), std::string::npos) << r.response.body;
    // Without a browser the copy is not checked, and nothing claims it works offline.
    EXPECT_FALSE(has_line(r, "断网也能使用"));
    EXPECT_TRUE(
        has_line(r, "  [报告] ⚠️ 未能在浏览器中检查副本 (未找到 Node.js"));
    // "ready" stays false when no check took place; an unchecked copy does not count as ready.
    EXPECT_EQ(r.json["offline"]["checked"], false);
    EXPECT_EQ(r.json["offline"]["ready"], false);
    // No work folder is left behind.
    for (const auto& e : std::filesystem::directory_iterator(teacher_dir()))
        EXPECT_FALSE(e.path().filename().string().starts_with(".web2local_")) << e.path();
    auto seen = origin_server.requests();
    // A single request: the image came inside the page, and the page was not fetched twice.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_NE(seen[0].headers["user-agent"].find("Chrome/120"), std::string::npos);
}

TEST_F(ConvertTest, GbkPageComesOutAsUtf8) {
    // The header names no charset, so the encoding has to be found from the page itself. The save
    // path used below has two levels, neither of which exists yet.
    origin_server.set_handler(
        [&](const FakeRequest&, FakeConnection& c) { c.respond(200, "text/html", gbk_page()); });
    Browser b = logged_in("t1", "Passw0rd!");
    Reply r = convert(b, {{"url", origin(origin_server) + "/gbk"}, {"savePath", "课件/网页"}});
    ASSERT_EQ(r.status, 200) << r.response.body;
    const std::string index = read(teacher_dir() / "课件" / "网页" / "index.html");
    // The start of the file is printed on failure, which shows at once whether the text was left
    // in GBK or converted wrongly.
    EXPECT_NE(index.find("<title>中文网页</title>"), std::string::npos) << index.substr(0, 200);
    EXPECT_NE(index.find("中文网页，中文网页"), std::string::npos);
}

TEST_F(ConvertTest, InlineExtractionWritesStyleAndScriptFiles) {
    origin_server.set_handler([&](const FakeRequest&, FakeConnection& c) {
        c.respond(
            200, "text/html; charset=utf-8",
            utf8_page(
                "<style>h1{color:red}</style><script>var x = 1;</script><script>go(x);</script>"));
    });
    Browser b = logged_in("t1", "Passw0rd!");
    // Images are switched off with the number 0 instead of false, so the route has to accept both
    // kinds of value.
    Reply r = convert(
        b, {{"url", origin(origin_server) + "/"}, {"extract_inline", true}, {"extract_images", 0}});
    ASSERT_EQ(r.status, 200) << r.response.body;
    const auto out = teacher_dir() / "localpage";
    // The whole file is compared, including the heading and the blank lines before the rule.
    EXPECT_EQ(read(out / "style.css"), "\n\n/* ===== Combined Styles ===== */\n\nh1{color:red}");
    // Both scripts end up in one file in page order. The order matters: go(x) uses the variable
    // that the first script sets.
    EXPECT_NE(read(out / "app.js").find("var x = 1;\n\ngo(x);"), std::string::npos);
    const std::string index = read(out / "index.html");
    EXPECT_NE(index.find("<link rel=\"stylesheet\" href=\"style.css\">"), std::string::npos);
    EXPECT_NE(index.find("<script src=\"app.js\"></script>"), std::string::npos);
    // The script text must be gone from the page, or it would run once inline and again from
    // app.js.
    EXPECT_EQ(index.find("go(x)"), std::string::npos);
}

TEST_F(ConvertTest, IframeWrapperIsUnwrapped) {
    std::string inner = "<!DOCTYPE html><html><head><style>p{margin:0}</style></head><body>";
    while (inner.size() < 7000) inner += "<p>Inner &quot;page&quot; text</p>";
    inner += "</body></html>";
    std::string encoded = inner;
    // The ampersand has to be escaped first. Done last, it would also change the &quot; and &lt;
    // written by the other two steps into &amp;quot; and &amp;lt;.
    encoded = tv::text::replace_all(encoded, "&", "&amp;");
    encoded = tv::text::replace_all(encoded, "\"", "&quot;");
    encoded = tv::text::replace_all(encoded, "<", "&lt;");
    origin_server.set_handler([&](const FakeRequest&, FakeConnection& c) {
        c.respond(200, "text/html; charset=utf-8",
                  "<!DOCTYPE html><html><body><iframe srcdoc=\"" + encoded + "\"></iframe>" +
                      std::string(600, ' ') + "</body></html>");
    });
    Browser b = logged_in("t1", "Passw0rd!");
    Reply r = convert(b, {{"url", origin(origin_server) + "/wrap"}});
    ASSERT_EQ(r.status, 200) << r.response.body;
    EXPECT_TRUE(has_line(r, "  [提取] iframe srcdoc 内容 ("));
    const std::string index = read(teacher_dir() / "localpage" / "index.html");
    // The inner page takes the place of the wrapper; it is not saved beside it.
    EXPECT_EQ(index.find("<iframe"), std::string::npos);
    // Shows that the attribute is decoded exactly once. The inner &quot; travels as &amp;quot; and
    // must come back as &quot;; a second decoding would leave a bare quotation mark.
    EXPECT_NE(index.find("<p>Inner &quot;page&quot; text</p>"), std::string::npos);
}

TEST_F(ConvertTest, LoopbackIsRefusedWithoutTheAllowList) {
    env_.erase("TV_FETCH_ALLOW");
    TearDown();
    // The base class version is called on purpose: ConvertTest::SetUp would put TV_FETCH_ALLOW
    // back.
    ServerFixture::SetUp();
    add_teacher("t1", "Passw0rd!");
    origin_server.set_handler(
        [&](const FakeRequest&, FakeConnection& c) { c.respond(200, "text/html", utf8_page()); });
    Browser b = logged_in("t1", "Passw0rd!");
    Reply r = convert(b, {{"url", origin(origin_server) + "/secret"}});
    EXPECT_EQ(r.status, 500);
    const std::string message = r.json.value("message", "");
    EXPECT_NE(message.find("拒绝访问内网地址"), std::string::npos) << message;
    EXPECT_NE(message.find("127.0.0.1"), std::string::npos) << message;
    // The refusal comes before a connection is made, so the origin has seen nothing.
    EXPECT_TRUE(origin_server.requests().empty());
    // A refused fetch must not leave a page behind either.
    EXPECT_FALSE(std::filesystem::exists(teacher_dir() / "localpage" / "index.html"));
}

TEST_F(ConvertTest, RedirectToAPrivateAddressIsRefused) {
    // The first address is on the allow list and the redirect's target is not, so the guard has to
    // look at the target of a redirect as well as the URL that was posted.
    origin_server.set_handler([&](const FakeRequest&, FakeConnection& c) {
        c.send(
            "HTTP/1.1 302 Found\r\nLocation: http://192.168.1.1/admin\r\nContent-Length: 0\r\n"
            "Connection: close\r\n\r\n");
    });
    Browser b = logged_in("t1", "Passw0rd!");
    Reply r = convert(b, {{"url", origin(origin_server) + "/go"}});
    EXPECT_EQ(r.status, 500);
    // The message names the address that was refused, not the one the teacher typed.
    EXPECT_NE(r.json.value("message", "").find("192.168.1.1"), std::string::npos)
        << r.response.body;
}

TEST_F(ConvertTest, PagesThePlainFetchCannotUseGoToTheHeadlessBrowserThenFallBack) {
    // A 400-byte body and a script-only shell of 800 characters go to the headless browser;
    // with no Node.js there, the plain request's page is copied and the log says so. A 404
    // gives nothing to fall back on: the page cannot be fetched, and the reason names what
    // is missing.
    const std::string shell = "<script>" + std::string(800, 'x') + "</script>";
    // The fields are the status and body the origin sends and the status the route must answer
    // with. "<html>" and 394 letters make 400 bytes. The 404 carries a page that would be long
    // enough, so the status alone rules it out.
    struct Row {
        int status;
        std::string body;
        int answer;
    } rows[] = {
        {200, "<html>" + std::string(394, 'a'), 200}, {200, shell, 200}, {404, utf8_page(), 500}};
    Browser b = logged_in("t1", "Passw0rd!");
    for (const Row& row : rows) {
        // Set anew for each row. The handler refers to the row, which outlives the conversion that
        // uses it.
        origin_server.set_handler([&](const FakeRequest&, FakeConnection& c) {
            c.respond(row.status, "text/html", row.body);
        });
        const std::string url = origin(origin_server) + "/app";
        Reply r = convert(b, {{"url", url}});
        ASSERT_EQ(r.status, row.answer) << r.response.body;
        if (row.answer == 200) {
            EXPECT_TRUE(has_line(r, "  [抓取] 页面可能需要 JS 渲染，尝试 Playwright..."));
            EXPECT_TRUE(has_line(r, "  [警告] Playwright 抓取失败: 未找到 Node.js"));
            EXPECT_TRUE(has_line(r, "  [抓取] 浏览器渲染没有成功，改用普通请求得到的页面"));
            // Takes 40 characters from the middle of the body, letters a for the first row and x
            // for the second. Both rows write the same index.html, so the second check would fail
            // on a copy left over from the first.
            EXPECT_NE(read(teacher_dir() / "localpage" / "index.html")
                          .find(row.body.substr(row.body.size() / 2, 40)),
                      std::string::npos);
        } else {
            const std::string message = r.json.value("message", "");
            // The URL is repeated in the message, so the teacher can see which page failed.
            EXPECT_TRUE(message.starts_with("无法抓取页面: " + url)) << message;
            EXPECT_NE(message.find("Node.js"), std::string::npos) << message;
            // One line for the teacher, no stack trace and no folder of the server.
            EXPECT_EQ(message.find('\n'), std::string::npos) << message;
            EXPECT_EQ(message.find(dir_.string()), std::string::npos) << message;
        }
    }
}

TEST_F(ConvertTest, AFailedConversionKeepsTheEarlierCopy) {
    origin_server.set_handler(
        [&](const FakeRequest&, FakeConnection& c) { c.respond(200, "text/html", utf8_page()); });
    Browser b = logged_in("t1", "Passw0rd!");
    ASSERT_EQ(convert(b, {{"url", origin(origin_server) + "/"}}).status, 200);
    // Kept in memory, because the rebuild further down deletes the folder this copy is in.
    const std::string good = read(teacher_dir() / "localpage" / "index.html");
    { std::ofstream(teacher_dir() / "localpage" / "notes.txt") << "mine"; }

    // A forced headless fetch that yields nothing falls back on the plain request; when that
    // has nothing either, the conversion fails instead of writing an empty page.
    origin_server.set_handler(
        [&](const FakeRequest&, FakeConnection& c) { c.respond(404, "text/html", "gone"); });
    // The same target folder as before, so a failed conversion that wrote too early would
    // overwrite the good page.
    Reply forced = convert(b, {{"url", origin(origin_server) + "/"}, {"force_pw", true}});
    EXPECT_EQ(forced.status, 500);
    EXPECT_TRUE(forced.json.value("message", "").starts_with("无法抓取页面: "))
        << forced.response.body;
    EXPECT_NE(forced.json.value("message", "").find("Node.js"), std::string::npos)
        << forced.response.body;
    // The copy has to be identical, not merely present.
    EXPECT_EQ(read(teacher_dir() / "localpage" / "index.html"), good);

    // A page past the size cap fails with its own message; the earlier copy stays.
    env_["TV_WEB2LOCAL_MAX_MB"] = "1";
    TearDown();
    ServerFixture::SetUp();
    add_teacher("t1", "Passw0rd!");
    // The new program folder holds no earlier copy, so one is put there by hand with the text
    // saved above.
    std::filesystem::create_directories(teacher_dir() / "localpage");
    { std::ofstream(teacher_dir() / "localpage" / "index.html") << good; }
    origin_server.set_handler([&](const FakeRequest&, FakeConnection& c) {
        // No Content-Length is sent, so the client can notice the size only by counting what
        // arrives.
        c.send("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n<html>");
        const std::string piece(16384, 'x');
        // Sends at most 10000 * 16384 bytes, about 156 MiB, while 64 pieces already make 1 MiB.
        // The loop stops early once send reports failure, as when the client has hung up.
        for (int i = 0; i < 10000 && c.send(piece); ++i) {
        }
    });
    // The first browser holds a reference to the application that TearDown destroyed, so a new one
    // is needed.
    Browser b2 = logged_in("t1", "Passw0rd!");
    Reply big = convert(b2, {{"url", origin(origin_server) + "/endless"}});
    EXPECT_EQ(big.status, 500);
    // The reason given must be the size limit and not the general message that the page could not
    // be fetched.
    EXPECT_NE(big.json.value("message", "").find("超过大小上限 (1 MB)"), std::string::npos)
        << big.response.body;
    EXPECT_EQ(read(teacher_dir() / "localpage" / "index.html"), good);
}

TEST_F(ConvertTest, SummaryCountsFilesAlreadyInTheFolder) {
    // Fills the target folder in advance, at the top level and in the data subfolder.
    std::filesystem::create_directories(teacher_dir() / "copy" / "data");
    { std::ofstream(teacher_dir() / "copy" / "old.txt") << std::string(2048, 'o'); }
    { std::ofstream(teacher_dir() / "copy" / "data" / "a_b.js") << "1"; }
    origin_server.set_handler(
        [&](const FakeRequest&, FakeConnection& c) { c.respond(200, "text/html", utf8_page()); });
    Browser b = logged_in("t1", "Passw0rd!");
    Reply r = convert(b, {{"url", origin(origin_server) + "/"}, {"savePath", "copy"}});
    ASSERT_EQ(r.status, 200) << r.response.body;
    std::vector<std::string> files = r.json["files"].get<std::vector<std::string>>();
    std::sort(files.begin(), files.end());
    // The list describes the folder after the conversion, not only what this run wrote. Files in
    // subfolders are named relative to the output folder, with a forward slash.
    EXPECT_EQ(files, (std::vector<std::string>{"data/a_b.js", "index.html", "old.txt"}));
    // Sizes are in units of 1024 bytes with one decimal: 2048 bytes show as 2.0 KB and a single
    // byte as 0.0 KB. Names are padded so that the sizes line up.
    EXPECT_TRUE(has_line(r, "    📄 old.txt                             2.0 KB"));
    EXPECT_TRUE(has_line(r, "    📄 data/a_b.js                         0.0 KB"));
    std::string rule = "  ";
    // The rule is two spaces and 42 strokes. has_line looks for a part of a line, so a longer rule
    // would pass as well.
    for (int i = 0; i < 42; ++i) rule += "─";
    EXPECT_TRUE(has_line(r, rule));
    EXPECT_TRUE(has_line(r, "    总计:                    "));
}

TEST_F(ConvertTest, ProgressShowsTheLogWhileTheConversionRuns) {
    origin_server.set_handler([&](const FakeRequest&, FakeConnection& c) {
        // Holds the answer back until the test opens the gate, which keeps the conversion running
        // while the progress is polled.
        origin_server.gate().wait();
        c.respond(200, "text/html", utf8_page());
    });
    Browser b = logged_in("t1", "Passw0rd!");
    Reply result;
    // convert returns only when the conversion has ended, so it needs a thread of its own while
    // this one polls.
    std::thread worker([&] {
        Browser inner = b;
        result = convert(inner, {{"url", origin(origin_server) + "/slow"}, {"requestId", "req-1"}});
    });
    bool seen_running = false;
    // Polls because the entry may not exist yet or may not have its first log line. The pauses add
    // up to 200 * 20 ms = 4 s at most.
    for (int i = 0; i < 200 && !seen_running; ++i) {
        Reply p = b.get("/api/web2local/progress/req-1");
        if (p.status == 200 && p.json.value("status", "") == "running" &&
            p.json.value("preview", "").find("  输入: ") != std::string::npos)
            seen_running = true;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Opened whether or not the running state was seen, since the worker would otherwise wait on
    // the gate and join would never return. The checks come after the join too: a failed ASSERT
    // that left a joinable thread behind would end the whole program.
    origin_server.gate().open();
    worker.join();
    EXPECT_TRUE(seen_running);
    ASSERT_EQ(result.status, 200) << result.response.body;
    // The entry can still be read after the conversion, now with the final status and the address
    // of the page.
    Reply done = b.get("/api/web2local/progress/req-1");
    EXPECT_EQ(done.json.value("status", ""), "done");
    EXPECT_NE(done.json.value("preview", "").find("转换完成！"), std::string::npos);
    EXPECT_EQ(done.json.value("page_url", ""), "/我的课件/t1/localpage/index.html");
    // Knowing the request id is not enough: without a session the progress is refused, and with
    // one an unknown id gives 404.
    EXPECT_EQ(browser().get("/api/web2local/progress/req-1").status, 401);
    EXPECT_EQ(b.get("/api/web2local/progress/other").status, 404);
}

}  // namespace
}  // namespace tv::testing

namespace tv::testing {
namespace {

TEST_F(ConvertTest, ReferencedResourcesAreDownloadedIntoTheDataFolder) {
    // Answers by path; a path that is neither the script nor the logo gets the page itself. The
    // page names its script by a path relative to the site and its image by a full URL.
    origin_server.set_handler([&](const FakeRequest& r, FakeConnection& c) {
        if (r.path == "/lib/app.js")
            return c.respond(200, "application/javascript", "console.log(1);");
        if (r.path == "/img/logo.png") return c.respond(200, "image/png", "\x89PNG....");
        c.respond(200, "text/html; charset=utf-8",
                  utf8_page("<script src=\"/lib/app.js\"></script><img src=\"" +
                            origin(origin_server) + "/img/logo.png\">"));
    });
    Browser b = logged_in("t1", "Passw0rd!");
    Reply r = convert(b, {{"url", origin(origin_server) + "/page"}, {"download_external", true}});
    ASSERT_EQ(r.status, 200) << r.response.body;
    std::vector<std::string> files = r.json["files"].get<std::vector<std::string>>();
    // Builds the prefix of the stored name from host and port, with underscores for the dots and
    // the colon: port 8080 would give 127_0_0_1_8080_app.js. rfind finds the colon before the
    // port, not the one after the scheme. The folder /lib is not part of the name.
    const std::string host =
        "127_0_0_1_" + origin(origin_server).substr(origin(origin_server).rfind(':') + 1);
    EXPECT_NE(std::find(files.begin(), files.end(), "data/" + host + "_app.js"), files.end())
        << r.json["files"];
    const std::string index = read(teacher_dir() / "localpage" / "index.html");
    // Downloading is not enough: the page has to point at the local file, or it would still load
    // the script from the site.
    EXPECT_NE(index.find("src=\"data/" + host + "_app.js\""), std::string::npos) << index;
    // The downloaded script is stored unchanged.
    EXPECT_EQ(read(teacher_dir() / "localpage" / "data" / (host + "_app.js")), "console.log(1);");
}

}  // namespace
}  // namespace tv::testing

namespace tv::testing {
namespace {

// The whole road through the real headless browser: the plain fetch sees only a script
// shell, Chromium (through Node.js and playwright-core) builds the page.
TEST_F(ConvertTest, ScriptBuiltPageIsRenderedByTheHeadlessBrowser) {
    const auto modules =
        std::filesystem::path(TV_SOURCE_DIR) / "tools" / "headless-fetch" / "node_modules";
    // These are installed separately, so the test is skipped on a machine without them instead of
    // failing.
    if (!std::filesystem::exists(modules / "playwright-core") ||
        !std::filesystem::exists("/usr/bin/chromium"))
        GTEST_SKIP() << "playwright-core or chromium missing (scripts/install-deps)";
    // Removes the path to a missing Node.js that SetUp put there. The application is then rebuilt
    // through the base class, because ConvertTest::SetUp would set it again.
    env_.erase("TV_NODE");
    env_["TV_NODE_MODULES"] = modules.string();
    TearDown();
    ServerFixture::SetUp();
    add_teacher("t1", "Passw0rd!");
    // The body holds an empty element and a script that adds 40 paragraphs, numbered 0 to 39. The
    // numbers are joined on at run time, so no finished paragraph appears in the source.
    std::string shell =
        "<div id=app></div><script>const d=document.getElementById('app');"
        "for(let i=0;i<40;i++){const p=document.createElement('p');"
        "p.textContent='脚本生成 '+i;d.appendChild(p);}</script>";
    // Makes the body 609 bytes longer without adding text a reader would see.
    shell += "<!-- " + std::string(600, 'x') + " -->";
    origin_server.set_handler([&](const FakeRequest&, FakeConnection& c) {
        c.respond(200, "text/html; charset=utf-8", shell);
    });
    Browser b = logged_in("t1", "Passw0rd!");
    Reply r = convert(b, {{"url", origin(origin_server) + "/spa"}});
    ASSERT_EQ(r.status, 200) << r.response.body;
    EXPECT_TRUE(has_line(r, "  [抓取] 页面可能需要 JS 渲染，尝试 Playwright..."));
    EXPECT_TRUE(has_line(r, "  [抓取] Playwright 成功 ("));
    const std::string index = read(teacher_dir() / "localpage" / "index.html");
    // The last paragraph made by the loop; it can be in the copy only if the script ran to its end
    // before the page was saved.
    EXPECT_NE(index.find("<p>脚本生成 39</p>"), std::string::npos) << index.substr(0, 300);
    // The copy was opened offline and needs nothing from outside.
    EXPECT_TRUE(has_line(r, "  [报告] ✓ 页面不再引用外部资源，断网也能使用"));
    // Unlike the conversions without Node.js, this one has a browser to check the copy with, so
    // "ready" can become true.
    EXPECT_EQ(r.json["offline"]["ready"], true) << r.json["offline"];
}

}  // namespace
}  // namespace tv::testing
