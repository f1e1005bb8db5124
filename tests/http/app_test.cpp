// In-process tests of the web application frame: no sockets, the app is called directly.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "common/json.hpp"
#include "http/app.hpp"

namespace tv::http {
namespace {

Request make(std::string method, std::string target, std::string body = "",
             std::string content_type = "") {
    Request r = Request::make(std::move(method), std::move(target));
    r.body = std::move(body);
    if (!content_type.empty()) r.headers.set("Content-Type", content_type);
    return r;
}

Json body_json(const Response& r) {
    return json::parse(r.body);
}

// A handler that answers with its route's name and the variables it was given, so a test can tell
// which route won. The name is captured by copy because the handler outlives this call. The params
// key exists only when the route has at least one variable.
Handler tag(std::string name) {
    return [name](Request& req) {
        Json j = Json::object();
        j["route"] = name;
        for (const auto& [k, v] : req.params) j["params"][k] = v;
        return Response::json(j);
    };
}

TEST(Routing, PrecedenceAndVariables) {
    App app("secret");
    // Registered first although it fits nearly every GET path; the more specific routes below must
    // still win, so registration order does not decide. The same goes for file-var ahead of
    // file-list.
    app.get("/<path:filename>", tag("catch-all"));
    app.get("/我的课件/<path:p>", tag("courseware"));
    app.get("/api/files/<name>", tag("file-var"));
    app.get("/api/files/list", tag("file-list"));
    app.get("/api/x/<a>/<b>", tag("two-vars"));
    app.post("/api/login", tag("login"));
    app.get("/", tag("root"));
    app.get("/data/<path:f>", tag("data"));
    // A variable may fill just part of a segment, after a literal prefix. The three routes from
    // here on overlap: a path under student/s1/q_2/ fits all of them, and the one with the most
    // literal text is expected.
    app.get("/data/teacher_<t>/items/<id>/<path:f>", tag("item"));
    app.get("/data/teacher_<t>/items/<id>/student/<s>/q_<n>/<path:f>", tag("student-q"));
    app.get("/data/teacher_<t>/items/<id>/student/<s>/<path:f>", tag("student"));

    struct Case {
        std::string method, target, route;
        Json params;
    };
    // Paths are matched after percent-decoding: %20 arrives as a space, and the escaped and the
    // raw form of 我的课件 reach the same route. The variable in teacher_<t> cannot be empty, so
    // teacher_/items/7/a.png falls back to /data/<path:f>, which takes the rest of the path,
    // slashes included. Null params are not compared.
    const std::vector<Case> cases = {
        {"GET", "/", "root", nullptr},
        {"GET", "/api/files/list", "file-list", nullptr},
        {"GET", "/api/files/other", "file-var", {{"name", "other"}}},
        {"GET", "/api/x/1/2", "two-vars", {{"a", "1"}, {"b", "2"}}},
        {"GET",
         "/%E6%88%91%E7%9A%84%E8%AF%BE%E4%BB%B6/teach/a%20b.html",
         "courseware",
         {{"p", "teach/a b.html"}}},
        {"GET", "/我的课件/teach/sub/", "courseware", {{"p", "teach/sub/"}}},
        {"GET", "/css/site.css", "catch-all", {{"filename", "css/site.css"}}},
        {"GET",
         "/data/teacher_li/items/7/a.png",
         "item",
         {{"f", "a.png"}, {"id", "7"}, {"t", "li"}}},
        {"GET", "/data/teacher_/items/7/a.png", "data", {{"f", "teacher_/items/7/a.png"}}},
        {"GET", "/data/teacher_li/x.json", "data", {{"f", "teacher_li/x.json"}}},
        {"GET",
         "/data/teacher_li/items/7/student/s1/q_2/a.png",
         "student-q",
         {{"f", "a.png"}, {"id", "7"}, {"n", "2"}, {"s", "s1"}, {"t", "li"}}},
        {"GET",
         "/data/teacher_li/items/7/student/s1/a.png",
         "student",
         {{"f", "a.png"}, {"id", "7"}, {"s", "s1"}, {"t", "li"}}},
        // A POST-only route does not take a GET: the catch-all serves it.
        {"GET", "/api/login", "catch-all", {{"filename", "api/login"}}},
        {"POST", "/api/login", "login", nullptr},
        {"HEAD", "/api/files/list", "file-list", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.target);
        Request req = make(c.method, c.target);
        Response r = app.handle(req);
        ASSERT_EQ(r.status, 200);
        // HEAD is served by the GET route, with the body dropped and its size kept in head_length,
        // so there is no JSON to compare.
        if (c.method == "HEAD") {
            EXPECT_TRUE(r.body.empty());
            EXPECT_GT(r.head_length.value_or(0), 0u);
            continue;
        }
        Json j = body_json(r);
        EXPECT_EQ(j["route"], c.route);
        if (!c.params.is_null()) {
            EXPECT_EQ(j["params"], c.params);
        }
    }
}

// Where a request runs: an inline route stays on the I/O thread unless its body is larger
// than the route allows there.
TEST(Routing, PlacementFollowsTheRouteAndTheBody) {
    App app("secret");
    // The bound includes its own value: a body of 100 bytes stays on the I/O thread, 101 goes to a
    // worker. /files sets no bound and stays inline even for 1 GiB.
    app.post("/inline", tag("inline"), {.inline_io = true, .inline_io_max_body = 100});
    app.post("/files", tag("files"), {.inline_io = true});
    app.post("/pool", tag("pool"));
    app.post("/slow", tag("slow"), {.long_call = true});
    struct Case {
        const char* path;
        std::size_t body;
        App::Placement want;
    };
    const Case cases[] = {
        {"/inline", 0, App::Placement::io_thread}, {"/inline", 100, App::Placement::io_thread},
        {"/inline", 101, App::Placement::worker},  {"/files", 1u << 30, App::Placement::io_thread},
        {"/pool", 0, App::Placement::worker},      {"/slow", 0, App::Placement::long_call},
        {"/missing", 0, App::Placement::worker},
    };
    // The body size is passed as a plain number, so no large body is built. For /missing no route
    // matches, and placement still has an answer: a worker.
    for (const auto& c : cases)
        EXPECT_EQ(App::placement(app.match("POST", c.path), c.body), c.want)
            << c.path << " with " << c.body << " bytes";
}

TEST(Routing, NotFoundAndMethodNotAllowed) {
    App app("secret");
    app.post("/api/login", tag("login"));
    app.get("/page", tag("page"));

    Request a = make("GET", "/api/nothing");
    Response ra = app.handle(a);
    EXPECT_EQ(ra.status, 404);
    EXPECT_EQ(body_json(ra)["success"], false);

    Request b = make("DELETE", "/api/login");
    Response rb = app.handle(b);
    EXPECT_EQ(rb.status, 405);
    EXPECT_EQ(rb.headers.get_or("Allow"), "POST");
    EXPECT_EQ(rb.headers.get_or("Access-Control-Allow-Origin"), "*");

    Request c = make("POST", "/page");
    EXPECT_EQ(app.handle(c).status, 405);
    Request d = make("GET", "/missing");
    EXPECT_EQ(app.handle(d).status, 404);
}

TEST(Bodies, QueryJsonAndUrlEncoded) {
    App app("secret");
    // Reports what each accessor made of the request. The json and form keys are added only when
    // that accessor found something, which the last check in this test relies on.
    app.post("/api/echo", [](Request& req) {
        Json j = Json::object();
        j["q"] = req.query_or("q");
        j["missing"] = req.query("nope").has_value();
        if (const Json* b = req.json()) j["json"] = *b;
        if (auto f = req.form("name")) j["form"] = *f;
        return Response::json(j);
    });
    // In the query, + stands for a space and %XX for UTF-8 bytes, and a name with no value, as x
    // here, is accepted. The charset parameter does not stop the body from counting as JSON.
    Request a = make("POST", "/api/echo?q=%E4%BD%A0+%E5%A5%BD&x", R"({"z":1,"a":2,"z2":"中"})",
                     "application/json; charset=utf-8");
    Json ja = body_json(app.handle(a));
    EXPECT_EQ(ja["q"], "你 好");
    EXPECT_EQ(ja["missing"], false);
    // Compared as text, because the order of the keys as sent (z, a, z2) has to survive and 中 must
    // come out unescaped.
    EXPECT_EQ(json::dump(ja["json"], -1), R"({"z":1,"a":2,"z2":"中"})");

    Request b = make("POST", "/api/echo", "name=%E5%BC%A0+%E4%B8%89&x=1",
                     "application/x-www-form-urlencoded");
    EXPECT_EQ(body_json(app.handle(b))["form"], "张 三");

    // JSON text under another content type is not taken for a JSON body.
    Request c = make("POST", "/api/echo", R"({"a":1})", "text/plain");
    EXPECT_FALSE(body_json(app.handle(c)).contains("json"));
}

TEST(Bodies, MultipartFieldsAndFiles) {
    const std::string boundary = "----b0undary";
    std::string body;
    // Appends one part: delimiter line, headers, an empty line, data. The line break after the
    // data belongs to the next delimiter and must not turn up in the file's content.
    auto part = [&](std::string disp, std::string data, std::string ct = "") {
        body += "--" + boundary + "\r\nContent-Disposition: form-data; " + disp + "\r\n";
        if (!ct.empty()) body += "Content-Type: " + ct + "\r\n";
        body += "\r\n" + data + "\r\n";
    };
    part(R"(name="title")", "测验 1");
    // A line break followed by two dashes looks like the start of a delimiter, but only the full
    // boundary ends a part.
    part(R"(name="files"; filename="a.txt")", "AAA\r\n--not-a-boundary", "text/plain");
    // The explicit length of 6 keeps the zero byte and what follows; built from the literal alone,
    // the string would end after 4 bytes.
    part(R"(name="files"; filename="图片.png")", std::string("\x89PNG\0\x01", 6), "image/png");
    part(R"(name="files"; filename="")", "", "application/octet-stream");
    part(R"(name="other"; filename*=UTF-8''%E6%8A%A5%E5%91%8A.docx)", "doc");
    body += "--" + boundary + "--\r\n";

    Request req = make("POST", "/api/upload", body, "multipart/form-data; boundary=" + boundary);
    ASSERT_TRUE(req.form_ok());
    EXPECT_EQ(req.form("title").value_or(""), "测验 1");
    auto files = req.files("files");
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0]->filename, "a.txt");
    EXPECT_EQ(files[0]->data, "AAA\r\n--not-a-boundary");
    EXPECT_EQ(files[1]->filename, "图片.png");
    EXPECT_EQ(files[1]->data.size(), 6u);
    EXPECT_EQ(files[2]->filename, "");  // an empty file input stays visible
    ASSERT_EQ(req.files("other").size(), 1u);
    EXPECT_EQ(req.files("other")[0]->filename, "报告.docx");

    // A body cut off before the closing delimiter is not a form.
    Request cut = make("POST", "/api/upload", body.substr(0, body.size() / 2),
                       "multipart/form-data; boundary=" + boundary);
    EXPECT_FALSE(cut.form_ok());
    // The a.txt part is complete before the cut, yet it is not handed out: a form that fails to
    // parse yields no files at all.
    EXPECT_TRUE(cut.files().empty());
}

// The value lies between the first = and the first ; of the header, as in session=VALUE;
// attributes. An = inside the value does no harm, because only the first one is searched for.
std::string set_cookie_value(const Response& r) {
    auto v = r.headers.get_or("Set-Cookie");
    auto eq = v.find('=');
    auto semi = v.find(';');
    return v.substr(eq + 1, semi - eq - 1);
}

TEST(Sessions, RoundTripTamperAndForeignKey) {
    App app("secret-one");
    app.post("/api/login", [](Request& req) {
        req.session().set("current_teacher", "张老师");
        return Response::json({{"success", true}});
    });
    app.get("/api/current", [](Request& req) {
        return Response::json({{"teacher", req.session().get_string("current_teacher")}});
    });
    app.post("/api/logout", [](Request& req) {
        req.session().clear();
        return Response::json({{"success", true}});
    });

    Request login = make("POST", "/api/login");
    login.secure = true;
    Response lr = app.handle(login);
    const auto cookie_header = lr.headers.get_or("Set-Cookie");
    EXPECT_NE(cookie_header.find("HttpOnly"), std::string::npos);
    EXPECT_NE(cookie_header.find("SameSite=Lax"), std::string::npos);
    EXPECT_NE(cookie_header.find("Secure"), std::string::npos);
    const std::string cookie = set_cookie_value(lr);
    EXPECT_EQ(cookie.find("张"), std::string::npos);  // sealed, not readable

    // Sends the cookie behind another one, so the session has to be found by name. A cookie that
    // does not open counts as an empty session, so the teacher comes back as an empty string, not
    // an error.
    auto current_with = [&](const App& a, const std::string& value) {
        Request r = make("GET", "/api/current");
        r.headers.add("Cookie", "other=1; session=" + value);
        return body_json(a.handle(r))["teacher"].get<std::string>();
    };
    EXPECT_EQ(current_with(app, cookie), "张老师");

    std::string tampered = cookie;
    tampered[tampered.size() / 2] = tampered[tampered.size() / 2] == 'A' ? 'B' : 'A';
    EXPECT_EQ(current_with(app, tampered), "");
    EXPECT_EQ(current_with(app, "garbage"), "");

    // Same route, different secret: a cookie sealed by one app must not open in the other.
    App other("secret-two");
    other.get("/api/current", [](Request& req) {
        return Response::json({{"teacher", req.session().get_string("current_teacher")}});
    });
    EXPECT_EQ(current_with(other, cookie), "");

    // Plain HTTP gets no Secure flag; an untouched session sets no cookie.
    Request plain = make("POST", "/api/login");
    EXPECT_EQ(app.handle(plain).headers.get_or("Set-Cookie").find("Secure"), std::string::npos);
    Request untouched = make("GET", "/api/current");
    EXPECT_FALSE(app.handle(untouched).headers.has("Set-Cookie"));

    Request logout = make("POST", "/api/logout");
    logout.headers.add("Cookie", "session=" + cookie);
    // Clearing a session that came in with a cookie has to end it in the browser as well:
    // Max-Age=0 makes the browser drop its copy.
    EXPECT_NE(app.handle(logout).headers.get_or("Set-Cookie").find("Max-Age=0"), std::string::npos);
}

TEST(Cors, OnlyApiPathsAndPreflight) {
    App app("secret");
    app.post("/api/submit", tag("submit"));
    app.get("/page.html", tag("page"));

    Request a = make("POST", "/api/submit");
    EXPECT_EQ(app.handle(a).headers.get_or("Access-Control-Allow-Origin"), "*");
    Request b = make("GET", "/page.html");
    EXPECT_FALSE(app.handle(b).headers.has("Access-Control-Allow-Origin"));

    // No OPTIONS route is registered; the app answers the preflight itself, names POST among the
    // allowed methods and repeats the requested header name.
    Request pre = make("OPTIONS", "/api/submit");
    pre.headers.add("Origin", "http://other.example");
    pre.headers.add("Access-Control-Request-Method", "POST");
    pre.headers.add("Access-Control-Request-Headers", "content-type");
    Response rp = app.handle(pre);
    EXPECT_EQ(rp.status, 200);
    EXPECT_EQ(rp.headers.get_or("Access-Control-Allow-Origin"), "*");
    EXPECT_NE(rp.headers.get_or("Access-Control-Allow-Methods").find("POST"), std::string::npos);
    EXPECT_EQ(rp.headers.get_or("Access-Control-Allow-Headers"), "content-type");
}

TEST(ErrorFunnel, ThrowingHandlerAnswers500) {
    App app("secret");
    app.get("/api/boom", [](Request&) -> Response { throw std::runtime_error("磁盘已满"); });
    // An int is no std::exception and has no what() text; it must still end as a 500 instead of
    // escaping from handle().
    app.get("/api/odd", [](Request&) -> Response { throw 42; });
    Request a = make("GET", "/api/boom");
    Response r = app.handle(a);
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(body_json(r)["success"], false);
    EXPECT_EQ(body_json(r)["message"], "服务器错误: 磁盘已满");
    Request b = make("GET", "/api/odd");
    EXPECT_EQ(app.handle(b).status, 500);
}

TEST(BeforeHook, CanAnswerEarlyAndSeesParams) {
    App app("secret");
    app.get("/api/item/<id>", tag("item"));
    // The hook runs after routing, since it can read the route's variables. A Response from it
    // becomes the answer in place of the handler's; nullopt lets the request go on to the handler.
    app.before_request([](Request& req) -> std::optional<Response> {
        if (req.params["id"] == "blocked") return Response::error(403, "访问被拒绝");
        return std::nullopt;
    });
    Request a = make("GET", "/api/item/blocked");
    EXPECT_EQ(app.handle(a).status, 403);
    Request b = make("GET", "/api/item/ok");
    EXPECT_EQ(app.handle(b).status, 200);
}

// Gives each test its own App and a folder named after the test, with one ten-byte file in which
// every byte is the digit of its own offset.
class FileAnswers : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("tv_file_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
        file_ = dir_ / "课件.html";
        // The temporary stream closes at the end of this statement, so the bytes are written out
        // before a request asks for the file.
        std::ofstream(file_) << "0123456789";
        app_.get("/f", [this](Request&) { return Response::send_file(file_); });
        app_.get("/dl", [this](Request&) {
            FileOptions o;
            o.as_attachment = true;
            o.download_name = "成绩 表.csv";
            return Response::send_file(file_, o);
        });
        app_.get("/missing", [this](Request&) { return Response::send_file(dir_ / "nope.txt"); });
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    Response get(const std::string& target,
                 std::vector<std::pair<std::string, std::string>> hs = {},
                 std::string method = "GET") {
        Request r = make(method, target);
        for (auto& [k, v] : hs) r.headers.add(k, v);
        return app_.handle(r);
    }

    std::filesystem::path dir_, file_;
    App app_{"secret"};
};

TEST_F(FileAnswers, ValidatorsAndConditionalRequests) {
    Response r = get("/f");
    ASSERT_EQ(r.status, 200);
    ASSERT_TRUE(r.file);
    EXPECT_EQ(r.file->length, 10u);
    EXPECT_EQ(r.headers.get_or("Content-Type"), "text/html; charset=utf-8");
    const std::string etag = r.headers.get_or("ETag");
    const std::string lm = r.headers.get_or("Last-Modified");
    ASSERT_FALSE(etag.empty());
    ASSERT_FALSE(lm.empty());

    struct Case {
        std::string header, value;
        int status;
    };
    // If-None-Match may hold a list, and a W/ prefix does not prevent a match. If-Modified-Since
    // gives 304 when the file is not newer than the date, so the file's own time counts as
    // unmodified and 1970 gets the full answer. A date that cannot be read is ignored.
    const std::vector<Case> cases = {
        {"If-None-Match", etag, 304},
        {"If-None-Match", "\"other\", " + etag, 304},
        {"If-None-Match", "W/" + etag, 304},
        {"If-None-Match", "\"other\"", 200},
        {"If-Modified-Since", lm, 304},
        {"If-Modified-Since", "Thu, 01 Jan 1970 00:00:00 GMT", 200},
        {"If-Modified-Since", "not a date", 200},
        // Past the end of a nanosecond time_point (2262): still later than the file.
        {"If-Modified-Since", "Fri, 31 Dec 9999 23:59:59 GMT", 304},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header + ": " + c.value);
        Response rc = get("/f", {{c.header, c.value}});
        EXPECT_EQ(rc.status, c.status);
        if (c.status == 304) {
            EXPECT_FALSE(rc.file.has_value());
        }
    }
}

TEST_F(FileAnswers, ByteRanges) {
    struct Case {
        std::string range;
        int status;
        std::uint64_t offset, length;
        std::string content_range;
    };
    // Both ends are inclusive: 0-3 is 4 bytes, and the last offset of a 10-byte file is 9. An end
    // past it is cut: 8-100 becomes 8-9, 2 bytes. -3 means the last 3 bytes, from offset 10 - 3 =
    // 7, and -100 is cut to the whole file but stays a 206. A start at 10 or a suffix of 0 selects
    // nothing, hence 416.
    const std::vector<Case> cases = {
        {"bytes=0-3", 206, 0, 4, "bytes 0-3/10"},
        {"bytes=5-", 206, 5, 5, "bytes 5-9/10"},
        {"bytes=-3", 206, 7, 3, "bytes 7-9/10"},
        {"bytes=8-100", 206, 8, 2, "bytes 8-9/10"},
        {"bytes=-100", 206, 0, 10, "bytes 0-9/10"},
        {"bytes=10-", 416, 0, 0, "bytes */10"},
        {"bytes=-0", 416, 0, 0, "bytes */10"},
        {"bytes=0-1,3-4", 200, 0, 10, ""},  // several ranges: the whole file
        {"bytes=5-2", 200, 0, 10, ""},      // malformed: ignored
        {"items=0-1", 200, 0, 10, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range);
        Response r = get("/f", {{"Range", c.range}});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.headers.get_or("Content-Range"), c.content_range);
        if (c.status != 416) {
            ASSERT_TRUE(r.file);
            EXPECT_EQ(r.file->offset, c.offset);
            EXPECT_EQ(r.file->length, c.length);
        }
    }
    const std::string etag = get("/f").headers.get_or("ETag");
    // If-Range lets the range count only while the client's copy is current; with a stale tag the
    // whole file is sent with 200, so that old and new parts are not joined.
    EXPECT_EQ(get("/f", {{"Range", "bytes=0-1"}, {"If-Range", etag}}).status, 206);
    EXPECT_EQ(get("/f", {{"Range", "bytes=0-1"}, {"If-Range", "\"stale\""}}).status, 200);
}

TEST_F(FileAnswers, AttachmentHeadAndMissing) {
    Response r = get("/dl");
    // Two forms of 成绩 表.csv: in the plain one each character outside ASCII becomes one underscore
    // and the space stays; filename* carries the exact name as percent-encoded UTF-8.
    EXPECT_EQ(
        r.headers.get_or("Content-Disposition"),
        "attachment; filename=\"__ _.csv\"; filename*=UTF-8''%E6%88%90%E7%BB%A9%20%E8%A1%A8.csv");
    // The type follows the download name's .csv, not the .html of the file on disk.
    EXPECT_EQ(r.headers.get_or("Content-Type"), "text/csv; charset=utf-8");

    Response h = get("/f", {}, "HEAD");
    EXPECT_EQ(h.status, 200);
    EXPECT_FALSE(h.file.has_value());
    EXPECT_EQ(h.head_length.value_or(0), 10u);

    // The route matches but its file does not exist: the answer is a 404 with a JSON message, not
    // the 500 of a failed handler.
    Response m = get("/missing");
    EXPECT_EQ(m.status, 404);
    EXPECT_EQ(body_json(m)["message"], "文件不存在");
}

}  // namespace
}  // namespace tv::http
