// The desktop side of start-up, without a display: the address lines of the window, the
// port dialog flow through a stand-in dialog, the window's installation settings and the
// failure messages.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <stdexcept>

#include "common/log.hpp"
#include "core/access_lines.hpp"
#include "core/port_prompt.hpp"
#include "core/startup_texts.hpp"
#include "core/window_settings.hpp"

namespace tv::core {
namespace {

// Joins the pieces waiting in the log and empties it, so a call before the code under test
// discards older output and a call after it returns the new text.
std::string printed_since_drain() {
    std::string out;
    for (auto& piece : log::drain()) out += piece;
    return out;
}

TEST(AccessLines, HttpThenHttpsPerAddressWithDefaultPortsLeftOut) {
    struct Case {
        std::string name;
        std::vector<std::string> ips;
        int http, https;
        std::vector<std::pair<std::string, std::string>> lines;  // text, url
    };
    // A port is left out only when it is the default of its own scheme, so http on 443 and https
    // on 80 both keep theirs. The https text carries a note that the url lacks. The "无法获取 IP" row
    // is formatted like an address, since the entries are not checked.
    const std::vector<Case> cases = {
        {"default ports",
         {"192.168.1.20", "10.0.0.7"},
         80,
         443,
         {{"http://192.168.1.20", "http://192.168.1.20"},
          {"https://192.168.1.20  (手势识别等AI场景使用)", "https://192.168.1.20"},
          {"http://10.0.0.7", "http://10.0.0.7"},
          {"https://10.0.0.7  (手势识别等AI场景使用)", "https://10.0.0.7"}}},
        {"fall-back ports",
         {"192.168.1.20"},
         8080,
         8443,
         {{"http://192.168.1.20:8080", "http://192.168.1.20:8080"},
          {"https://192.168.1.20:8443  (手势识别等AI场景使用)", "https://192.168.1.20:8443"}}},
        {"swapped defaults keep their ports",
         {"10.1.2.3"},
         443,
         80,
         {{"http://10.1.2.3:443", "http://10.1.2.3:443"},
          {"https://10.1.2.3:80  (手势识别等AI场景使用)", "https://10.1.2.3:80"}}},
        {"no address found",
         {"无法获取 IP"},
         80,
         8443,
         {{"http://无法获取 IP", "http://无法获取 IP"},
          {"https://无法获取 IP:8443  (手势识别等AI场景使用)", "https://无法获取 IP:8443"}}},
        {"empty list", {}, 80, 443, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = access_lines(c.ips, c.http, c.https);
        // Ends the test on a mismatch, because the loop indexes both lists by the same i.
        ASSERT_EQ(got.size(), c.lines.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].text, c.lines[i].first);
            EXPECT_EQ(got[i].url, c.lines[i].second);
        }
    }
}

// A dialog that answers as told and remembers what it was asked.
class ScriptedDialogs : public StartupDialogs {
  public:
    // port returns the number given, cancel returns nullopt and fail throws, so each way a dialog
    // can end has its own path through choose_ports_asking.
    enum class Answer { port, cancel, fail };
    ScriptedDialogs(Answer answer, int port = 0) : answer_(answer), port_(port) {}

    std::optional<int> ask_integer(const std::string& title, const std::string& prompt, int min,
                                   int max) override {
        // Counted before the answer is chosen, so a dialog that throws still counts as asked.
        ++asked;
        this->title = title;
        this->prompt = prompt;
        this->min = min;
        this->max = max;
        if (answer_ == Answer::fail) throw std::runtime_error("no dialog today");
        if (answer_ == Answer::cancel) return std::nullopt;
        return port_;
    }
    void show_error(const std::string&, const std::string&) override { ++errors; }

    int asked = 0, errors = 0, min = 0, max = 0;
    std::string title, prompt;

  private:
    Answer answer_;
    int port_;
};

TEST(PortDialogFlow, AskedOnlyWhenNoPortWorksAndEndsAsTheOperatorSays) {
    using Answer = ScriptedDialogs::Answer;
    struct Case {
        std::string name;
        std::set<int> free;
        Answer answer;
        int entered;
        bool asked;
        // nullopt means start-up goes on; a cancelled dialog gives 0 and a failed one gives 1.
        std::optional<int> exit_code;
        int http, https;
        bool http_ok, https_ok;
        // Kept in call order, so it also shows which ports were not tried.
        std::vector<int> tested;
        std::string line;  // printed after the ports were tested ("" for none)
    };
    const std::string kBoth = "端口 80/8080 和 443/8443 都无法绑定，请先释放端口或检查权限\n";
    // Ports 80 and 443 are tried first. In the first row 443 works, so HTTP alone falls back and
    // the order is 80, 443, 8080; its dialog is set to throw in case it is shown. With both taken,
    // the fall-backs are skipped and the operator is asked: entering 8000 gives HTTP 8000 and
    // HTTPS 8001. After a cancel or a failure the ports stay at 80 and 443 with both ok flags
    // false.
    const std::vector<Case> cases = {
        {"a default works: no dialog",
         {443, 8080},
         Answer::fail,
         0,
         false,
         std::nullopt,
         8080,
         443,
         true,
         true,
         {80, 443, 8080},
         ""},
        {"both taken, 8000 entered",
         {},
         Answer::port,
         8000,
         true,
         std::nullopt,
         8000,
         8001,
         true,
         true,
         {80, 443},
         kBoth},
        {"65535 entered: HTTPS gets 65536",
         {},
         Answer::port,
         65535,
         true,
         std::nullopt,
         65535,
         65536,
         true,
         true,
         {80, 443},
         kBoth},
        {"both taken even with fall-backs free: no fall-back tried",
         {8080, 8443},
         Answer::cancel,
         0,
         true,
         0,
         80,
         443,
         false,
         false,
         {80, 443},
         kBoth + "用户取消了操作，程序将退出\n"},
        {"dialog fails",
         {},
         Answer::fail,
         0,
         true,
         1,
         80,
         443,
         false,
         false,
         {80, 443},
         kBoth + "端口选择对话框失败: no dialog today，程序将退出\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int> tested;
        // Stands in for binding a port: it records the number and looks it up in the row's set, so
        // the result does not depend on the machine.
        auto usable = [&](int p) {
            tested.push_back(p);
            return c.free.count(p) > 0;
        };
        ScriptedDialogs dialogs(c.answer, c.entered);
        log::drain();
        const PortOutcome got = choose_ports_asking({}, usable, dialogs);
        const std::string printed = printed_since_drain();

        EXPECT_EQ(dialogs.asked, c.asked ? 1 : 0);
        EXPECT_EQ(got.exit_code, c.exit_code);
        EXPECT_EQ(got.ports.http_port, c.http);
        EXPECT_EQ(got.ports.https_port, c.https);
        EXPECT_EQ(got.ports.http_ok, c.http_ok);
        EXPECT_EQ(got.ports.https_ok, c.https_ok);
        EXPECT_EQ(tested, c.tested);  // the entered port is taken as it is, untested
        // An empty line leaves the printed text unchecked for that row.
        if (!c.line.empty()) {
            EXPECT_EQ(printed, c.line);
        }
        if (c.asked) {
            EXPECT_EQ(dialogs.title, "端口选择");
            EXPECT_EQ(dialogs.prompt, "端口都被占用，请输入自定义端口（例如 8080）:");
            EXPECT_EQ(dialogs.min, 1024);
            EXPECT_EQ(dialogs.max, 65535);
        }
        // Cancel and failure are reported through the log and the exit code, not through
        // show_error.
        EXPECT_EQ(dialogs.errors, 0);
    }
}

TEST(WindowSettings, EnvironmentOverridesDefaultsAndBlankKeepsThem) {
    struct Case {
        std::string name;
        std::map<std::string, std::string> env;
        std::string contact, url;
    };
    // Values are trimmed, so the url loses its outer spaces, and one that is blank after that
    // counts as unset. The ideographic space U+3000 is blank too.
    const std::vector<Case> cases = {
        {"nothing set", {}, kDefaultSupportContact, ""},
        {"both set",
         {{"TV_SUPPORT_CONTACT", "电教室 王老师 分机 8021"},
          {"TV_PROJECT_URL", " https://git.school.example/tessivar "}},
         "电教室 王老师 分机 8021",
         "https://git.school.example/tessivar"},
        {"blank keeps defaults",
         {{"TV_SUPPORT_CONTACT", " \u3000"}, {"TV_PROJECT_URL", ""}},
         kDefaultSupportContact,
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Takes the place of getenv, with nullptr for an unset name, so the test leaves the
        // process environment alone. The pointers lead into c.env, which outlives the call.
        auto got = WindowSettings::from([&](const char* name) -> const char* {
            auto it = c.env.find(name);
            return it == c.env.end() ? nullptr : it->second.c_str();
        });
        EXPECT_EQ(got.support_contact, c.contact);
        EXPECT_EQ(got.project_url, c.url);
    }
}

TEST(StartupTexts, FailureMessagesAndDescription) {
    // The reason and the log path go into the message as they are, with a blank line between the
    // two parts.
    EXPECT_EQ(init_failure_text("磁盘已满", "/srv/tv/logs/app_20250301.log"),
              "数据初始化失败:\n磁盘已满\n\n请检查日志文件: /srv/tv/logs/app_20250301.log");
    EXPECT_EQ(uncaught_failure_text("bad_alloc"), "程序发生未捕获的异常:\nbad_alloc");
    EXPECT_EQ(
        kDescription,
        "一句话生成互动网站，轻松实现作业发布评测、实时教学评价，制作发布网站和聊天一样简单！"
        "\n\n"
        "一键生成和发布多用户内网数据采集分析、无需配置内置数据库、多套成熟模板、本地化隐私保护。");
}

}  // namespace
}  // namespace tv::core
