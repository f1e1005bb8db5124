// The captcha and the teacher login, through the application as a browser calls it.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "common/crypto.hpp"
#include "data_manager/login_state.hpp"
#include "support/server_fixture.hpp"

namespace tv::accounts {
namespace {

using tv::testing::Browser;
using tv::testing::Reply;

// Drives captcha, teacher login, session lookup, admin check and logout through Browser objects
// and compares replies, printed lines and guard counters. The fixture seeds two accounts, li and
// boss; login() takes a captcha with a known code straight from the login guard and posts it with
// the name and password. Browsers of one test share the guard, the account store and the clock,
// while each has its own session cookie, so failures add up per address but logins stay apart.
// Expiry and lock-out are reached by advancing clock_, not by waiting.
class LoginTest : public tv::testing::ServerFixture {
  protected:
    // li is added without a role, and the tests expect "teacher" for it; boss gets "admin"
    // explicitly.
    void SetUp() override {
        ServerFixture::SetUp();
        add_teacher("li", "right-pw");
        add_teacher("boss", "boss-pw", "admin");
    }
    // A captcha whose code the test knows.
    std::string captcha(const std::string& code = "0427") {
        return services_->login_guard->issue_captcha(code);
    }
    Reply login(Browser& b, const std::string& user, const std::string& password,
                std::string token = "", const std::string& code = "0427") {
        // With no token, the captcha is issued for the same code that is posted, so it passes.
        // With a token from captcha(), which holds 0427, passing code "9999" makes a wrong guess.
        if (token.empty()) token = captcha(code);
        return b.post_json("/api/login/teacher", {{"username", user},
                                                  {"password", password},
                                                  {"captcha_token", token},
                                                  {"captcha_code", code}});
    }
    // A reply object without a message gives an empty string, which equals none of the refusal
    // texts compared below.
    static std::string message(const Reply& r) { return r.json.value("message", ""); }
};

TEST_F(LoginTest, CaptchaIsAPngDataUrlAndItsTokenWorksOnce) {
    Browser b = browser();
    Reply r = b.get("/api/captcha");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.json["success"], true);
    const std::string token = r.json["token"];
    // The token is 32 lower-case hex digits, the length that 16 bytes take when written as hex.
    EXPECT_EQ(token.size(), 32u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
    const std::string image = r.json["image"];
    const std::string prefix = "data:image/png;base64,";
    // rfind with position 0 can match only at the start, so this is a prefix test. It has to hold
    // before substr cuts the prefix off below.
    ASSERT_EQ(image.rfind(prefix, 0), 0u);
    auto png = crypto::base64_decode(image.substr(prefix.size()));
    ASSERT_TRUE(png);
    // Bytes 1 to 3 of the PNG signature are these letters; byte 0 is not a text character and is
    // skipped.
    EXPECT_EQ(png->substr(1, 3), "PNG");
    EXPECT_EQ(services_->login_guard->captcha_count(), 1u);
}

TEST_F(LoginTest, SuccessfulLoginSetsTheSessionAndAnswersTheUser) {
    Browser b = browser();
    Reply r = login(b, "li", "right-pw");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.json["success"], true);
    // The whole object is compared, so an extra field, such as isAdmin for a plain teacher, would
    // fail here.
    EXPECT_EQ(r.json["user"], Json::parse(R"({"type": "teacher", "username": "li",
        "name": "li老师", "subject": "数学", "role": "teacher"})"));
    // Kept in one string so that the four searches below look at the same output.
    const std::string out = printed();
    EXPECT_NE(out.find("🔐 Web登录尝试: username=li, ip=10.0.0.1"), std::string::npos);
    EXPECT_NE(out.find("✅ Web登录成功: li (角色: teacher)"), std::string::npos);
    EXPECT_EQ(out.find("right-pw"), std::string::npos);  // never the password
    EXPECT_EQ(out.find("0427"), std::string::npos);      // nor the captcha code
    EXPECT_TRUE(services_->data->teachers.is_cached("li"));

    Reply current = b.get("/api/current");
    EXPECT_EQ(current.json, Json::parse(R"({"success": true, "teacher": "li", "name": "li老师",
        "role": "teacher", "subject": "数学"})"));

    // Same browser, no logout in between: the later login must replace li's session, as the
    // check-admin reply for boss shows.
    Reply admin = login(b, "boss", "boss-pw");
    EXPECT_EQ(admin.json["user"]["isAdmin"], true);
    EXPECT_EQ(b.get("/api/account/check-admin").json,
              Json::parse(R"({"isAdmin": true, "username": "boss", "role": "admin"})"));
}

TEST_F(LoginTest, RefusalsInTheirOrder) {
    Browser b = browser();
    struct Case {
        const char* name;
        Json body;
        const char* message;
    };
    const std::string used = captcha();
    // The captcha is right and only the password is wrong, so this uses up the token and also
    // counts as the first failed login.
    login(b, "li", "wrong", used);  // spends `used`
    // Each case fails at the first check it does not meet: captcha present, token known, code
    // right, name and password filled in, credentials right. "no captcha" carries a valid login
    // and is still refused for the captcha, while "empty code" has no name and yet does not get
    // the name/password text.
    const std::vector<Case> cases = {
        {"no captcha", {{"username", "li"}, {"password", "right-pw"}}, "请输入验证码"},
        {"empty code", {{"captcha_token", captcha()}, {"captcha_code", ""}}, "请输入验证码"},
        {"unknown token",
         {{"captcha_token", "nope"}, {"captcha_code", "0427"}},
         "验证码已过期，请刷新"},
        {"used token", {{"captcha_token", used}, {"captcha_code", "0427"}}, "验证码已过期，请刷新"},
        {"wrong code", {{"captcha_token", captcha()}, {"captcha_code", "1111"}}, "验证码错误"},
        {"no name key",
         {{"password", "x"}, {"captcha_token", captcha()}, {"captcha_code", "0427"}},
         "用户名和密码不能为空"},
        {"empty password",
         {{"username", "li"},
          {"password", ""},
          {"captcha_token", captcha()},
          {"captcha_code", "0427"}},
         "用户名和密码不能为空"},
        {"unknown user",
         {{"username", "nobody"},
          {"password", "x"},
          {"captcha_token", captcha()},
          {"captcha_code", "0427"}},
         "用户名或密码错误"},
        {"name differs in case",
         {{"username", "LI"},
          {"password", "right-pw"},
          {"captcha_token", captcha()},
          {"captcha_code", "0427"}},
         "用户名或密码错误"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reply r = b.post_json("/api/login/teacher", c.body);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.json["success"], false);
        EXPECT_EQ(message(r), c.message);
    }
    // Only the three wrong name/password attempts counted.
    EXPECT_EQ(services_->login_guard->failure_count("10.0.0.1"), 3);
    EXPECT_EQ(b.get("/api/current").status, 401);
}

TEST_F(LoginTest, WrongCodeKeepsTheTokenUntilFiveGuessesOrExpiry) {
    Browser b = browser();
    const std::string token = captcha();
    // Four wrong codes leave the token usable, so the fifth try, with the right code, still logs
    // in.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(message(login(b, "li", "right-pw", token, "9999")), "验证码错误");
    EXPECT_EQ(login(b, "li", "right-pw", token).json["success"], true);

    const std::string guessed = captcha();
    // The fifth wrong guess is still answered as a wrong code but uses up the token, so the right
    // code afterwards meets an expired captcha. That sixth answer also shows that wrong codes do
    // not feed the lock-out, which starts at five failures.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(message(login(b, "li", "right-pw", guessed, "9999")), "验证码错误");
    EXPECT_EQ(message(login(b, "li", "right-pw", guessed)), "验证码已过期，请刷新");

    const std::string old = captcha();
    // The token is refused 301 seconds after its issue although nobody has tried it before.
    clock_.advance(std::chrono::seconds(301));
    EXPECT_EQ(message(login(b, "li", "right-pw", old)), "验证码已过期，请刷新");
}

TEST_F(LoginTest, LockOutAfterFiveWrongPasswordsPerAddress) {
    Browser attacker = browser("10.0.0.66");
    // The remaining count runs 4, 3, 2, 1, 0. The fifth failure still gets the ordinary
    // wrong-password text; only the request after it is told about the lock-out.
    for (int i = 0; i < 5; ++i) {
        Reply r = login(attacker, "li", "bad");
        EXPECT_EQ(message(r), "用户名或密码错误");
        // The page warns before the lock-out.
        EXPECT_EQ(r.json["remaining_attempts"], 4 - i);
    }
    // Blocked before the captcha is looked at.
    Reply blocked = attacker.post_json("/api/login/teacher", Json::object());
    // An empty body would otherwise be refused for its missing captcha, so this text proves that
    // the lock-out check comes first.
    EXPECT_EQ(message(blocked), "登录失败次数过多，请15分钟后再试");
    EXPECT_EQ(message(login(attacker, "li", "right-pw")), "登录失败次数过多，请15分钟后再试");
    // A long brute-force run stays locked out.
    for (int i = 0; i < 1000; ++i) {
        // The right password is slipped in at attempt 500: a lock-out that still compared
        // passwords would let it through. FAIL ends the test at the first differing answer.
        if (message(login(attacker, "li", i == 500 ? "right-pw" : "bad")) !=
            "登录失败次数过多，请15分钟后再试")
            FAIL() << "attempt " << i << " was checked";
    }
    // Blocked attempts are not counted, so the number stays at 5 after more than a thousand of
    // them.
    EXPECT_EQ(services_->login_guard->failure_count("10.0.0.66"), 5);

    // Another address is unaffected.
    Browser teacher = browser("10.0.0.7");
    EXPECT_EQ(login(teacher, "li", "right-pw").json["success"], true);

    // The clock has stood still since the failures, so 899 + 1 = 900 seconds is exactly the 15
    // minutes of the message. The blocked attempts, including the one at 899, must not extend the
    // lock.
    clock_.advance(std::chrono::seconds(899));
    EXPECT_EQ(message(login(attacker, "li", "right-pw")), "登录失败次数过多，请15分钟后再试");
    clock_.advance(std::chrono::seconds(1));
    EXPECT_EQ(message(login(attacker, "li", "bad")), "用户名或密码错误");
    // The old five failures are gone once the lock ends: the new one gives 1, not 6. A successful
    // login then sets the count back to 0.
    EXPECT_EQ(services_->login_guard->failure_count("10.0.0.66"), 1);
    EXPECT_EQ(login(attacker, "li", "right-pw").json["success"], true);
    EXPECT_EQ(services_->login_guard->failure_count("10.0.0.66"), 0);
}

TEST(CaptchaCode, FourDigitsWithoutTheLookAlikeOneAndSeven) {
    std::set<char> seen;
    // 4000 codes give 16000 digits, so with an even draw it is practically impossible for an
    // allowed digit to be absent and the size check below does not fail by chance.
    for (int i = 0; i < 4000; ++i) {
        const std::string code = TeacherLogin::make_code();
        ASSERT_EQ(code.size(), 4u);
        for (char c : code) {
            ASSERT_TRUE(c >= '0' && c <= '9') << code;
            ASSERT_NE(c, '1') << code;
            ASSERT_NE(c, '7') << code;
            seen.insert(c);
        }
    }
    // Ten digits less 1 and 7 leave 8, and each of them has to turn up.
    EXPECT_EQ(seen.size(), 8u);
}

TEST_F(LoginTest, ParallelWrongPasswordsNeverExceedTheLimit) {
    std::vector<std::string> tokens;
    // One unused captcha for each attempt, issued before the threads start, so that no attempt can
    // fail on the captcha instead of the password.
    for (int i = 0; i < 40; ++i) tokens.push_back(captcha());
    std::atomic<int> wrong{0}, blocked{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // t is captured by value because the loop changes it while threads run. Thread t takes
        // attempts t, t + 8, t + 16 and so on, five each, which covers the 40 tokens without
        // overlap.
        threads.emplace_back([&, t] {
            Browser b = browser("10.9.9.9");
            for (int i = t; i < 40; i += 8) {
                const std::string m = message(login(b, "li", "bad", tokens[i]));
                if (m == "用户名或密码错误") ++wrong;
                if (m == "登录失败次数过多，请15分钟后再试") ++blocked;
            }
        });
    }
    for (auto& th : threads) th.join();
    // If the guard tested and raised the count in separate steps, several threads could pass
    // together at 4 and this would exceed 5. 5 + 35 = 40 also shows that no attempt got a third
    // kind of answer.
    EXPECT_EQ(wrong.load(), 5);
    EXPECT_EQ(blocked.load(), 35);
}

TEST_F(LoginTest, ParallelLoginsCannotShareACaptcha) {
    const std::string token = captcha();
    std::atomic<int> passed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            // Each thread has its own address and the right password, so the shared token is the
            // only thing that can refuse a login. Checking and spending it must be one step, or
            // two threads would both pass.
            Browser b = browser("10.1.1." + std::to_string(t));
            if (login(b, "li", "right-pw", token).json["success"] == true) ++passed;
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(passed.load(), 1);
}

TEST_F(LoginTest, BodyThatIsNotAnObjectIsAServerError) {
    Browser b = browser();
    // The first body does not parse; the other two are valid JSON but have no fields to read. They
    // share one error reply, of which only the fixed beginning is compared.
    for (const char* body : {"not json", "[1, 2]", "\"text\""}) {
        SCOPED_TRACE(body);
        Reply r = b.call("POST", "/api/login/teacher", body, "application/json");
        EXPECT_EQ(r.status, 500);
        EXPECT_EQ(r.json["success"], false);
        EXPECT_EQ(message(r).rfind("服务器错误: ", 0), 0u);
        EXPECT_NE(printed().find("💥 Web登录异常: "), std::string::npos);
    }
}

TEST_F(LoginTest, RefusedLoginKeepsAnEarlierLogin) {
    Browser b = browser();
    ASSERT_EQ(login(b, "li", "right-pw").json["success"], true);
    login(b, "boss", "wrong");
    // A failed attempt under another name neither clears nor replaces the session already held.
    EXPECT_EQ(b.get("/api/current").json["teacher"], "li");
}

TEST_F(LoginTest, NameAndSubjectFallbacks) {
    ASSERT_TRUE(services_->accounts()
                    .modify_accounts([](Json& store) {
                        // li loses the three keys entirely, while boss keeps a name that is empty.
                        // A missing name falls back to the username; an empty one is passed on as
                        // it is.
                        for (auto& t : store["teachers"]) {
                            if (t["username"] == "li") {
                                t.erase("name");
                                t.erase("subject");
                                t.erase("role");
                            }
                            if (t["username"] == "boss") t["name"] = "";
                        }
                        return true;
                    })
                    .ok());
    Browser b = browser();
    Reply r = login(b, "li", "right-pw");
    EXPECT_EQ(r.json["user"], Json::parse(R"({"type": "teacher", "username": "li", "name": "li",
        "subject": "未设置", "role": "teacher"})"));
    EXPECT_EQ(data::get_current_user_info(nullptr), nullptr);
    // For the same missing subject this reply has an empty string, whereas the login reply has
    // 未设置.
    EXPECT_EQ(b.get("/api/current").json,
              Json::parse(R"({"success": true, "teacher": "li", "name": "li", "role": "teacher",
                "subject": ""})"));
    Browser c = browser();
    EXPECT_EQ(login(c, "boss", "boss-pw").json["user"]["name"], "");
}

TEST_F(LoginTest, LogoutAndTwoBrowsers) {
    Browser one = browser("10.0.0.1"), two = browser("10.0.0.2");
    ASSERT_EQ(login(one, "li", "right-pw").json["success"], true);
    ASSERT_EQ(login(two, "boss", "boss-pw").json["success"], true);
    EXPECT_EQ(one.get("/api/current").json["teacher"], "li");
    EXPECT_EQ(two.get("/api/current").json["teacher"], "boss");
    EXPECT_EQ(two.get("/api/account/check-admin").json["isAdmin"], true);
    EXPECT_EQ(one.get("/api/account/check-admin").json["isAdmin"], false);

    printed();
    Reply out = one.call("POST", "/api/logout", "");
    EXPECT_EQ(out.json, Json::parse(R"({"success": true, "message": "退出登录成功"})"));
    EXPECT_NE(printed().find("✅ 用户退出登录: li"), std::string::npos);
    EXPECT_EQ(one.get("/api/current").json,
              Json::parse(R"({"success": false, "message": "未登录"})"));
    EXPECT_EQ(one.get("/api/current").status, 401);
    EXPECT_EQ(two.get("/api/current").json["teacher"], "boss");
    // Logging out again, or without ever logging in, still succeeds.
    EXPECT_EQ(one.call("POST", "/api/logout", "").json["message"], "退出登录成功");
    Browser fresh = browser();
    EXPECT_EQ(fresh.call("POST", "/api/logout", "").json["success"], true);
    Reply anon = fresh.get("/api/account/check-admin");
    EXPECT_EQ(anon.status, 401);
    EXPECT_EQ(anon.json, Json::parse(R"({"isAdmin": false, "message": "未登录"})"));
}

TEST_F(LoginTest, TamperedCookieIsNobody) {
    Browser b = browser();
    ASSERT_EQ(login(b, "li", "right-pw").json["success"], true);
    std::string cookie = b.cookie();
    // Writes A, or B where an A already stands, so the cookie is certain to differ from the one
    // issued.
    cookie[cookie.size() / 2] = cookie[cookie.size() / 2] == 'A' ? 'B' : 'A';
    b.set_cookie(cookie);
    EXPECT_EQ(b.get("/api/current").status, 401);
}

TEST_F(LoginTest, DeletedTeacherAndRoleChangesCountAtTheNextRequest) {
    Browser b = browser();
    ASSERT_EQ(login(b, "li", "right-pw").json["success"], true);
    // ASSERT_TRUE returns only from this lambda, so a failed store change is recorded but the test
    // runs on.
    auto set_role = [this](const std::string& role) {
        ASSERT_TRUE(services_->accounts()
                        .modify_accounts([&](Json& store) {
                            for (auto& t : store["teachers"])
                                if (t["username"] == "li") t["role"] = role;
                            return true;
                        })
                        .ok());
    };
    set_role("admin");
    // There is no new login between the role changes, so the answer has to come from the account
    // store and not from the session.
    EXPECT_EQ(b.get("/api/account/check-admin").json["isAdmin"], true);
    set_role("teacher");
    EXPECT_EQ(b.get("/api/account/check-admin").json["isAdmin"], false);

    ASSERT_TRUE(services_->accounts().delete_teacher("li").ok);
    // The session still names li, but the account is gone: isAdmin is null rather than false.
    // /api/current answers 404 here, unlike the 401 given without a session.
    EXPECT_EQ(b.get("/api/account/check-admin").json,
              Json::parse(R"({"isAdmin": null, "username": "li", "role": "unknown"})"));
    Reply current = b.get("/api/current");
    EXPECT_EQ(current.status, 404);
    EXPECT_EQ(message(current), "用户不存在");
}

TEST_F(LoginTest, EveryRequestOfALoggedInTeacherWarmsTheCache) {
    Browser b = browser();
    ASSERT_EQ(login(b, "li", "right-pw").json["success"], true);
    // A restart forgets the cache but not the session (same key).
    auto services = std::make_unique<core::Services>(paths_, clock_);
    // The cookie from the first app is accepted only if both use the same secret. app is built
    // from *services and, declared after it, is destroyed before it.
    auto app = core::build_app(*services, "test-secret");
    Browser again(*app);
    again.set_cookie(b.cookie());
    EXPECT_FALSE(services->data->teachers.is_cached("li"));
    // Public files need no session and leave the cache alone; any API request warms it.
    again.get("/no-such-page");
    EXPECT_FALSE(services->data->teachers.is_cached("li"));
    again.get("/api/current");
    EXPECT_TRUE(services->data->teachers.is_cached("li"));
    // Only the teacher named by the session is loaded, not the whole account list.
    EXPECT_FALSE(services->data->teachers.is_cached("boss"));
}

}  // namespace
}  // namespace tv::accounts
