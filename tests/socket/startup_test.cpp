// Start-up seen from outside: the folders and account file a first start lays out, what a
// second start leaves alone, a damaged account file, a busy port, and the log file.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "common/crypto.hpp"
#include "socket/http_client.hpp"
#include "socket/program_fixture.hpp"
#include "socket/test_cert.hpp"

namespace tv::sockettest {
namespace {

using Json = nlohmann::json;

// Both paths are relative, so the same value can be joined to a run's program folder and to the
// shipped resources. The u8 literals make the path read the Chinese names as UTF-8 bytes.
const stdfs::path kTeach = stdfs::path(u8"我的课件") / "teach";
const stdfs::path kSample = kTeach / u8"我的第一课" / "index.html";

// ---- first and second start ----

TEST(SocketStartup, FirstStartLaysOutTheFolderAndPromotesTheTemplateTeacher) {
    ProgramFolder folder;
    auto [http, https] = pick_two_free_ports();
    auto env = port_env(http, https);
    // The first start takes its password from here, so the hash check further down has a known
    // password to test against.
    env["DEFAULT_INITIAL_PASSWORD"] = "first-start-42";
    Program program(folder, env);
    program.start();
    ASSERT_TRUE(program.wait_ready()) << program.output();

    const stdfs::path& p = folder.path();
    for (const stdfs::path& rel :
         {stdfs::path("logs"), stdfs::path("uploads"), stdfs::path("uploads/template_attachments"),
          stdfs::path("web/data"), stdfs::path("web/data/shared"), stdfs::path(u8"我的课件"),
          kTeach}) {
        EXPECT_TRUE(stdfs::is_directory(p / rel)) << rel;
    }
    // The sample courseware is copied, byte for byte.
    ASSERT_TRUE(stdfs::is_regular_file(p / kSample));
    // The comparison is with the shipped file itself and not with text in this test, so the sample
    // can be edited without touching the test.
    EXPECT_EQ(read_file(p / kSample), read_file(ProgramFolder::built_resources() / kSample));

    const auto accounts_file = folder.data_folder() / "accounts.json";
    ASSERT_TRUE(stdfs::is_regular_file(accounts_file));
    // This parse call throws on bad JSON, which GoogleTest reports as a failure of this test.
    const Json accounts = Json::parse(read_file(accounts_file));
    ASSERT_TRUE(accounts["teachers"].is_array());
    ASSERT_EQ(accounts["teachers"].size(), 1u);
    const Json& teach = accounts["teachers"][0];
    EXPECT_EQ(teach["username"], "teach");
    EXPECT_EQ(teach["role"], "admin");
    ASSERT_TRUE(teach["password"].is_string());
    // Two separate claims: the stored text has the form of a hash, so the password is not there in
    // plain, and that hash belongs to the password given through the environment.
    EXPECT_TRUE(crypto::is_password_hash(teach["password"].get<std::string>()));
    EXPECT_TRUE(crypto::verify_password("first-start-42", teach["password"].get<std::string>()));
    EXPECT_EQ(accounts["students"], Json::array());
    EXPECT_EQ(accounts["classes"], Json::array());

    const auto lines = split_lines(program.output());
    // Searched by its first symbol only, so a changed wording still finds the line and the
    // comparison below then shows what was printed instead.
    auto promoted = find_line_starting(lines, "🔝");
    ASSERT_TRUE(promoted) << program.output();
    EXPECT_EQ(lines[*promoted], "🔝 已将 teach 设为管理员");
    auto ok = find_line(lines, "✅ 数据初始化成功");
    ASSERT_TRUE(ok);
    EXPECT_LT(*promoted, *ok);
    // The data store comes up inside the system initialisation, before its success line.
    const char* data_lines[] = {"🚀 初始化数据系统...",
                                "✅ 账号数据已加载: 1 位教师, 0 名学生, 0 个班级",
                                "✅ 共享数据已加载: 1 个提示词模板",
                                "🔄 自动保存线程已启动 (每1分钟检查一次)",
                                "🧹 短信数据清理线程已启动 (每5分钟检查一次)",
                                "✅ 数据系统初始化完成",
                                "✅ 系统数据初始化成功"};
    std::size_t previous = 0;
    for (const char* text : data_lines) {
        auto at = find_line(lines, text);
        ASSERT_TRUE(at) << text << "\n" << program.output();
        EXPECT_GE(*at, previous) << text;
        previous = *at;
    }
    for (const char* f : {"prompt_templates.json", "interactive_templates.json",
                          "assignment_templates.json", "page_templates.json"}) {
        EXPECT_TRUE(Json::parse(read_file(folder.data_folder() / "shared" / f)).is_array()) << f;
    }

    // The raw wait status tells an ordinary exit from death by a signal. The server has to print
    // its farewell and still end by SIGTERM, so a plain exit with code 0 would fail here.
    const int status = program.stop();
    EXPECT_FALSE(program.was_killed()) << "SIGTERM did not stop the server";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    // The console is read again because the lines split earlier were captured before the stop and
    // cannot hold the farewell.
    EXPECT_TRUE(find_line(split_lines(program.output()), "👋 服务已停止"));
}

// Runs the server twice in one folder with edits made in between, then compares files byte for
// byte to show that a later start neither copies over them nor promotes anyone.
TEST(SocketStartup, SecondStartKeepsChangedFilesAndRoles) {
    ProgramFolder folder;
    auto [http, https] = pick_two_free_ports();
    const auto env = port_env(http, https);
    const stdfs::path& p = folder.path();
    const auto accounts_file = folder.data_folder() / "accounts.json";
    {
        Program first(folder, env);
        first.start();
        ASSERT_TRUE(first.wait_ready()) << first.output();
        // The first run has to be over before the edits below. It would otherwise still hold both
        // ports, and a running server could write its own account data over the changed file.
        first.stop();
    }
    ASSERT_TRUE(stdfs::is_regular_file(p / kSample));

    // The teacher edits the sample page, and another account became the admin.
    write_file(p / kSample, "<p>edited by the teacher</p>\n");
    Json accounts = Json::parse(read_file(accounts_file));
    accounts["teachers"][0]["role"] = "teacher";
    // This is a full copy, taken after the role was lowered, so changing it leaves the first
    // teacher alone. The new account keeps the same password hash and subject, which is why both
    // console lines below name the same one.
    Json boss = accounts["teachers"][0];
    boss["username"] = "boss";
    boss["role"] = "admin";
    accounts["teachers"].push_back(boss);
    // The exact text is kept because the later checks compare bytes, so even a rewrite that only
    // changed the layout would be noticed.
    const std::string accounts_text = accounts.dump(2);
    write_file(accounts_file, accounts_text);
    // A file the teacher added beside the copies.
    write_file(p / kTeach / "mine.html", "mine");

    Program second(folder, env);
    second.start();
    ASSERT_TRUE(second.wait_ready()) << second.output();
    const auto lines = split_lines(second.output());
    // The template teacher is no longer an admin here, but another account is, so the start has no
    // reason to promote it again.
    EXPECT_FALSE(find_line_starting(lines, "🔝")) << second.output();
    EXPECT_TRUE(find_line(lines, "  - teach (教师) - 学科: 语文")) << second.output();
    EXPECT_TRUE(find_line(lines, "  - boss (管理员) - 学科: 语文")) << second.output();

    EXPECT_EQ(read_file(p / kSample), "<p>edited by the teacher</p>\n");
    EXPECT_EQ(read_file(p / kTeach / "mine.html"), "mine");
    // Nothing rewrote the account file.
    EXPECT_EQ(read_file(accounts_file), accounts_text);
    EXPECT_FALSE(stdfs::exists(folder.data_folder() / "accounts.json.tmp"));
    second.stop();
    // Checked a second time because stopping is another moment at which the server could save its
    // accounts.
    EXPECT_EQ(read_file(accounts_file), accounts_text);
}

// ---- damaged account file ----

TEST(SocketStartup, DamagedAccountFileEndsTheStartWithCodeOneAndKeepsTheFile) {
    struct Case {
        const char* name;
        std::string content;
        bool copied_aside;  // only text that is not JSON at all is copied aside
    };
    // The first two contents fail to parse. The last two are valid JSON of the wrong shape, which
    // must stop the start just the same but leave no copy.
    const Case cases[] = {
        {"zero bytes", "", true},
        {"cut short", "{\"teachers\": [{\"username\": \"teach\"", true},
        {"not an object", "[]", false},
        {"no teachers list", "{\"students\": [], \"classes\": []}", false},
    };
    // Used with regex_match, so the whole file name has to fit: exactly fourteen digits and
    // nothing after them.
    const std::regex copy_name(R"(accounts\.json\.corrupted\.\d{14})");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramFolder folder;
        const auto accounts_file = folder.data_folder() / "accounts.json";
        write_file(accounts_file, c.content);
        auto [http, https] = pick_two_free_ports();
        Program program(folder, port_env(http, https));
        program.start();
        // The process is expected to end by itself, so this waits for its exit and not for the
        // banner. An empty result means it is still running, and the assertion keeps the status
        // from being read in that case.
        auto status = program.wait_exit();
        ASSERT_TRUE(status) << "still running; console:\n" << program.output();
        // The exit code only has meaning when the process exited normally. On Linux, code 1
        // arrives as the raw status 256, so the macros are needed to unpack it.
        EXPECT_TRUE(WIFEXITED(*status)) << *status;
        EXPECT_EQ(WEXITSTATUS(*status), 1);

        const auto lines = split_lines(program.output());
        auto fatal = find_line_starting(
            lines, "❌ 致命错误: 无法加载 accounts.json，程序将退出。请检查文件或修复后重试。");
        EXPECT_TRUE(fatal) << program.output();
        EXPECT_FALSE(find_line_starting(lines, "启动 HTTP 服务器在端口")) << "no listener opens";
        EXPECT_FALSE(find_line_starting(lines, "🔝"));

        EXPECT_EQ(read_file(accounts_file), c.content) << "the damaged file is kept as is";
        std::vector<stdfs::path> copies;
        for (const auto& e : stdfs::directory_iterator(folder.data_folder())) {
            if (std::regex_match(e.path().filename().string(), copy_name))
                copies.push_back(e.path());
        }
        if (c.copied_aside) {
            // Stops the test when the count is wrong, since the next lines read the first entry.
            ASSERT_EQ(copies.size(), 1u);
            EXPECT_EQ(read_file(copies[0]), c.content);
            // The whole line must match, so the server has to print the path in the same form as
            // the folder listing gives it.
            EXPECT_TRUE(find_line(lines, "📁 已备份损坏文件至: " + copies[0].string()))
                << program.output();
        } else {
            EXPECT_TRUE(copies.empty());
        }
        // The fatal line reaches the log file too.
        if (fatal) {
            // The check for the fatal line does not stop the test when it fails, so its index is
            // used only if there is one.
            EXPECT_NE(log_text(folder).find(lines[*fatal]), std::string::npos);
        }
    }
}

// ---- busy port ----

TEST(SocketStartup, BusyPortIsSkippedAndTheOtherListenerServes) {
    struct Case {
        const char* name;
        bool block_http;
    };
    const TestCert cert = make_self_signed_cert();
    for (const Case c : {Case{"HTTP port taken", true}, Case{"HTTPS port taken", false}}) {
        SCOPED_TRACE(c.name);
        ProgramFolder folder;
        install_cert(cert, folder.data_folder());
        // Lies beside the program folder, not in it, so the server does not see it, and it is
        // removed together with the temporary folder.
        const std::string ca = (folder.path().parent_path() / "trusted.pem").string();
        write_file(ca, cert.cert_pem);
        auto [http, https] = pick_two_free_ports();
        // Declared before the program, so it is destroyed after it and the port stays taken for
        // the server's whole life.
        PortBlocker blocker(c.block_http ? http : https);
        ASSERT_TRUE(blocker.ok());

        Program program(folder, port_env(http, https));
        program.start();
        ASSERT_TRUE(program.wait_ready()) << program.output();
        const auto lines = split_lines(program.output());
        const int busy = c.block_http ? http : https;
        const int free = c.block_http ? https : http;
        const std::string skip = "⚠️ 端口 " + std::to_string(busy) + " 无法绑定，跳过" +
                                 (c.block_http ? "HTTP" : "HTTPS") + "服务";
        EXPECT_TRUE(find_line(lines, skip)) << program.output();
        // A port given by the environment gets no fall-back port.
        EXPECT_FALSE(find_line_starting(lines, "   自动降级到备用端口")) << program.output();

        HttpClient client;
        if (c.block_http) {
            // The space after HTTP matters: the matching line for the HTTPS listener does not
            // start with this prefix.
            EXPECT_FALSE(find_line_starting(lines, "启动 HTTP 服务器在端口"));
            EXPECT_TRUE(find_line(
                lines, "HTTPS server running on port " + std::to_string(free) + " (threaded)"));
            RequestOptions o;
            // The certificate is self-signed, so the client is given the copy written above as the
            // one to trust.
            o.ca_file = ca;
            o.resolve = {localhost_to_loopback(free)};
            Reply r = client.fetch(https_url(free), o);
            ASSERT_TRUE(r.ok()) << r.error;
            EXPECT_EQ(r.status, 200);
        } else {
            EXPECT_FALSE(find_line_starting(lines, "启动 HTTPS 服务器在端口"));
            Reply r = client.fetch(http_url(free));
            ASSERT_TRUE(r.ok()) << r.error;
            EXPECT_EQ(r.status, 200);
        }
        // A failed bind may cost one listener but must not end the process.
        EXPECT_TRUE(program.running());
    }
}

// ---- the log file ----

TEST(SocketStartup, EveryConsoleLineIsInTheLogFileInTheSameOrder) {
    ProgramFolder folder;
    auto [http, https] = pick_two_free_ports();
    // Joins both consoles in the order of the runs, to match a log that the second run continues.
    std::string consoles;
    // Two runs: the second appends to the same day's file.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        Program program(folder, port_env(http, https));
        program.start();
        ASSERT_TRUE(program.wait_ready()) << program.output();
        ASSERT_TRUE(program.wait_accepting(http));
        // Stopped before the console is collected, so the farewell line is part of the comparison.
        program.stop();
        EXPECT_FALSE(program.was_killed());
        consoles += program.output();
    }
    const auto printed = split_lines(consoles);
    const auto logged = split_lines(log_text(folder));
    ASSERT_FALSE(log_files(folder).empty());

    // The lines a start prints, which the comparison below must include.
    const std::string h = std::to_string(http), s = std::to_string(https);
    // A braced list in a loop needs one element type, so the plain literal and the string views
    // are turned into strings by hand.
    for (const std::string& expected :
         {std::string("🔧 初始化系统数据..."), "启动 HTTP 服务器在端口 " + h,
          "HTTP 访问地址: http://localhost:" + h, "启动 HTTPS 服务器在端口 " + s,
          // The first run makes the certificate, both runs then serve TLS with it.
          std::string(kCertificateMadeLine), "HTTPS server running on port " + s + " (threaded)",
          std::string(kKeepWindowLine), kRule, std::string("👋 服务已停止")}) {
        EXPECT_TRUE(find_line(printed, expected)) << expected;
    }
    // The banner ends with the rule right after the keep-window line.
    auto keep = find_line(printed, kKeepWindowLine);
    ASSERT_TRUE(keep);
    // Guards the next line against reading past the end when the keep-window line is the last one.
    ASSERT_LT(*keep + 1, printed.size());
    EXPECT_EQ(printed[*keep + 1], kRule);

    std::size_t at = 0;
    for (std::size_t i = 0; i < printed.size(); ++i) {
        // The search resumes after the previous match, so order counts and a repeated line, such
        // as the rule, needs its own log entry each time. Console A, B, A against log A, x, B, A
        // matches at 0, 2 and 3. Extra lines in the log are allowed.
        auto found = find_line(logged, printed[i], at);
        ASSERT_TRUE(found) << "console line " << i << " missing from the log (in order): \""
                           << printed[i] << "\"";
        at = *found + 1;
    }
}

}  // namespace
}  // namespace tv::sockettest
