// Sessions end for real: logout, a password change and an account deletion end every copy
// of an account's cookies, also across a restart; idle sessions end; a login with the initial
// password is held to the password change; captcha fetches are limited per address.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "accounts/password_change.hpp"
#include "data_manager/login_state.hpp"
#include "support/server_fixture.hpp"

namespace tv::accounts {
namespace {

using tv::testing::Browser;
using tv::testing::Reply;

// Gives each test two accounts: li with a password of its own, and fresh still on the initial one.
// Time comes from the fixture's clock_, which tests move by hand, so hours of idling pass at once.
class SessionTest : public tv::testing::ServerFixture {
  protected:
    void SetUp() override {
        ServerFixture::SetUp();
        add_teacher("li", "right-pw");
        add_teacher("fresh", "");  // made without a password: the initial one
    }
    // The captcha is issued straight from the login guard with a known answer, so no image has to
    // be read. Each call takes a new token. The session cookie ends up in b, which is why it is
    // passed by reference.
    Reply login(Browser& b, const std::string& user, const std::string& password) {
        const std::string token = services_->login_guard->issue_captcha("0427");
        return b.post_json("/api/login/teacher", {{"username", user},
                                                  {"password", password},
                                                  {"captcha_token", token},
                                                  {"captcha_code", "0427"}});
    }
    // Takes the cookie as it is at this moment and uses it from another address. Cookies that b
    // receives later do not reach the copy, so tests can compare a renewed session with an old
    // one.
    Browser copy_of(const Browser& b) {
        Browser other = browser("10.0.0.9");
        other.set_cookie(b.cookie());
        return other;
    }
    Reply change(Browser& b, const Json& body) {
        return b.post_json("/api/account/password", body);
    }
    // Gives an empty string when the reply has no message, so a comparison fails with a readable
    // difference.
    static std::string message(const Reply& r) { return r.json.value("message", ""); }
};

TEST_F(SessionTest, LogoutEndsEveryCopyOfTheCookie) {
    Browser b = browser();
    ASSERT_EQ(login(b, "li", "right-pw").json["success"], true);
    // Copied before the logout; the check that follows proves the copy works, so the later 401
    // comes from the logout and not from a bad copy.
    Browser stolen = copy_of(b);
    EXPECT_EQ(stolen.get("/api/current").status, 200);
    EXPECT_EQ(b.call("POST", "/api/logout", "").status, 200);
    EXPECT_EQ(stolen.get("/api/current").status, 401);
    EXPECT_EQ(stolen.get("/api/teacher/files").status, 401);
    // A new login works as before.
    ASSERT_EQ(login(b, "li", "right-pw").json["success"], true);
    EXPECT_EQ(b.get("/api/current").status, 200);
    // Logging in again must not bring earlier cookies back to life, so the account cannot simply
    // return to the state it had before the logout.
    EXPECT_EQ(stolen.get("/api/current").status, 401);
}

TEST_F(SessionTest, EndedSessionsStayEndedAfterARestartWithTheSameKey) {
    Browser b = browser();
    ASSERT_EQ(login(b, "li", "right-pw").json["success"], true);
    // Two cookies of the same account are kept: one from before the logout and one from the login
    // after it. The restart must still tell them apart.
    const std::string before_logout = b.cookie();
    b.call("POST", "/api/logout", "");
    ASSERT_EQ(login(b, "li", "right-pw").json["success"], true);
    const std::string current = b.cookie();

    // The app was built on the services, so it goes before they are replaced. The new services
    // read the same paths, and the app gets the same secret, so old cookies can still be opened
    // and only the stored session state can refuse them.
    app_.reset();
    services_ = std::make_unique<core::Services>(paths_, clock_, ai_env_);
    app_ = core::build_app(*services_, "test-secret");
    Browser old_copy = browser(), live = browser();
    old_copy.set_cookie(before_logout);
    live.set_cookie(current);
    EXPECT_EQ(old_copy.get("/api/current").status, 401);
    EXPECT_EQ(live.get("/api/current").status, 200);
}

TEST_F(SessionTest, IdleSessionsEndAfterTwelveHours) {
    Browser b = browser();
    ASSERT_EQ(login(b, "li", "right-pw").json["success"], true);
    // This copy keeps the login's cookie, while b's own requests renew b's session. The two then
    // differ only in activity.
    Browser unused = copy_of(b);
    clock_.advance(std::chrono::seconds(11 * 3600));
    EXPECT_EQ(b.get("/api/current").status, 200);  // activity renews the session
    clock_.advance(std::chrono::seconds(11 * 3600));
    // The login is 22 hours old here but the last request only 11, so the limit of 12 hours runs
    // from the last activity, not from the login.
    EXPECT_EQ(b.get("/api/current").status, 200);
    EXPECT_EQ(unused.get("/api/current").status, 401);  // 22 h without a request
    // One second past twelve hours since b's last request.
    clock_.advance(std::chrono::seconds(12 * 3600 + 1));
    Reply late = b.get("/api/current");
    EXPECT_EQ(late.status, 401);
    // The ended session is taken out of the browser too.
    EXPECT_NE(late.response.headers.get_or("Set-Cookie").find("Max-Age=0"), std::string::npos);
}

// Seals session contents directly with the app's own sealing, so each field can be left out or
// altered without a login. Every variant carries a valid seal, which means a 401 comes from the
// contents alone.
TEST_F(SessionTest, MintedSessionsNeedTheDocumentedFields) {
    const double now = clock_.epoch_seconds();
    Json complete = {{"current_teacher", "li"},
                     {"teacher_info", {{"username", "li"}, {"role", "teacher"}}},
                     {"issued_at", now},
                     {"last_seen", now},
                     {"session_generation", 0}};
    struct Case {
        std::string what;
        Json session;
        int status;
    };
    std::vector<Case> cases = {{"complete", complete, 200}};
    // Each round starts from a new copy of the complete session, so exactly one field is missing
    // at a time.
    for (const char* field : {"issued_at", "last_seen", "session_generation"}) {
        Json without = complete;
        without.erase(field);
        cases.push_back({std::string("without ") + field, without, 401});
    }
    Json old_generation = complete;
    // li's generation is still 0 here, so 1 is ahead of it. A higher number must be refused like a
    // lower one: only an exact match counts.
    old_generation["session_generation"] = 1;
    cases.push_back({"a generation the account never had", old_generation, 401});
    Json stale = complete;
    // The last activity lies 43205 seconds back, five more than the twelve hours allowed, while
    // issued_at stays current.
    stale["last_seen"] = now - 12 * 3600 - 5;
    cases.push_back({"idle too long", stale, 401});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Browser b = browser();
        b.set_cookie(app_->sessions().seal(c.session));
        EXPECT_EQ(b.get("/api/current").status, c.status);
    }
    // After a logout the account's sessions need its new generation.
    services_->data->sessions.end_sessions("li");
    // complete still carries generation 0, which was accepted above and is now outdated.
    Browser b = browser();
    b.set_cookie(app_->sessions().seal(complete));
    EXPECT_EQ(b.get("/api/current").status, 401);
    // With the generation read back from the store the same session opens again, so nothing else
    // in it had become invalid.
    complete["session_generation"] = services_->data->sessions.current("li");
    b.set_cookie(app_->sessions().seal(complete));
    EXPECT_EQ(b.get("/api/current").status, 200);
}

TEST_F(SessionTest, AccountDeletionEndsItsSessions) {
    Browser b = browser();
    ASSERT_EQ(login(b, "li", "right-pw").json["success"], true);
    // Calls the session-ending step by itself and leaves the account in place, so the 401 cannot
    // come from a missing account.
    data::end_all_sessions(services_->data->sessions, "li");
    EXPECT_EQ(b.get("/api/current").status, 401);
}

// Covers the order of the checks: login, empty fields, matching entries, length, the initial
// password, then the current password. The order decides which message a user with several
// mistakes sees.
TEST_F(SessionTest, PasswordChangeChecksInOrder) {
    Browser anon = browser();
    Reply nobody = change(
        anon, {{"old_password", "a"}, {"new_password", "bbbbbb"}, {"confirm_password", "bbbbbb"}});
    EXPECT_EQ(nobody.status, 401);
    EXPECT_EQ(message(nobody), "未登录");

    Browser b = browser();
    ASSERT_EQ(login(b, "li", "right-pw").json["success"], true);
    struct Case {
        Json body;
        int status;
        std::string message;
    };
    // Several cases also send a wrong current password, yet expect the message of an earlier
    // check. The five-character Chinese password is 15 bytes long and still too short for the
    // minimum of six, so length counts characters. Refused input answers 200 with success false; a
    // password that is a number instead of text answers 500.
    const std::vector<Case> cases = {
        {Json::object(), 200, "请填写所有密码字段"},
        {{{"old_password", "right-pw"}, {"new_password", "abcdef"}}, 200, "请填写所有密码字段"},
        {{{"old_password", ""}, {"new_password", "abcdef"}, {"confirm_password", "abcdef"}},
         200,
         "请填写所有密码字段"},
        {{{"old_password", "wrong"}, {"new_password", "abcdef"}, {"confirm_password", "abcdeg"}},
         200,
         "两次输入的新密码不一致"},
        {{{"old_password", "wrong"},
          {"new_password", "密码五个字"},
          {"confirm_password", "密码五个字"}},
         200,
         "新密码长度至少为6位"},
        {{{"old_password", "wrong"}, {"new_password", "860297"}, {"confirm_password", "860297"}},
         200,
         "新密码不能与初始密码相同"},
        {{{"old_password", "wrong"}, {"new_password", "abcdef"}, {"confirm_password", "abcdef"}},
         200,
         "当前密码不正确"},
        {{{"old_password", "right-pw"}, {"new_password", 123456}, {"confirm_password", 123456}},
         500,
         "修改失败: 密码必须是文本"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body.dump());
        Reply r = change(b, c.body);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(message(r), c.message);
        EXPECT_EQ(r.json["success"], false);
    }
    Reply not_json = b.call("POST", "/api/account/password", "[1]", "application/json");
    EXPECT_EQ(not_json.status, 500);
    // rfind with position 0 tests for a prefix, so the text after it may vary. The body [1] is
    // valid JSON but not an object.
    EXPECT_EQ(message(not_json).rfind("修改失败: ", 0), 0u);
    // After all the refusals the old password must still work.
    EXPECT_TRUE(services_->accounts().verify_teacher_password("li", "right-pw"));

    // The record gone (deleted by an administrator meanwhile): 404.
    Browser gone = browser();
    add_teacher("temp", "temp-pw");
    ASSERT_EQ(login(gone, "temp", "temp-pw").json["success"], true);
    // Deleting through the account store alone leaves the session open, so the request gets past
    // the login check and finds no record: 404, not 401.
    ASSERT_TRUE(services_->accounts().delete_teacher("temp").ok);
    Reply missing = change(
        gone,
        {{"old_password", "temp-pw"}, {"new_password", "abcdef"}, {"confirm_password", "abcdef"}});
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(message(missing), "用户不存在");
}

TEST_F(SessionTest, PasswordChangeEndsOtherSessionsAndKeepsThisOne) {
    Browser b = browser();
    ASSERT_EQ(login(b, "li", "right-pw").json["success"], true);
    // Both browsers hold the same cookie until the change, so they can only part ways through what
    // the change does.
    Browser other = copy_of(b);
    printed();
    Reply r = change(b, {{"old_password", "right-pw"},
                         {"new_password", "新的密码123"},
                         {"confirm_password", "新的密码123"}});
    EXPECT_EQ(r.json, Json::parse(R"({"success": true, "message": "密码修改成功"})"));
    // Neither the old nor the new password may appear in what the server prints while handling the
    // change.
    const std::string out = printed();
    EXPECT_EQ(out.find("right-pw"), std::string::npos);
    EXPECT_EQ(out.find("新的密码123"), std::string::npos);
    // The request that changed the password stays logged in, while the copy with the earlier
    // cookie is out.
    EXPECT_EQ(b.get("/api/current").status, 200);
    EXPECT_EQ(other.get("/api/current").status, 401);
    EXPECT_TRUE(services_->accounts().verify_teacher_password("li", "新的密码123"));
    EXPECT_FALSE(services_->accounts().verify_teacher_password("li", "right-pw"));
}

TEST_F(SessionTest, WrongCurrentPasswordsAreLimitedLikeWrongLogins) {
    Browser b = browser();
    ASSERT_EQ(login(b, "li", "right-pw").json["success"], true);
    // The new password is valid in every attempt, so the result depends only on the current
    // password and the count of wrong ones.
    const auto attempt = [&](const char* old_password) {
        return change(b, {{"old_password", old_password},
                          {"new_password", "abcdef"},
                          {"confirm_password", "abcdef"}});
    };
    // All five wrong attempts still get the ordinary message; the block begins with the sixth.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(message(attempt("guess")), "当前密码不正确") << i;
    // Past the limit even the right password waits, and nothing changes.
    Reply blocked = attempt("right-pw");
    // The sixth attempt has the right password and is refused all the same, so the limit is
    // checked before the password. Otherwise guessing could go on and a hit would still show.
    EXPECT_EQ(blocked.status, 429);
    EXPECT_EQ(message(blocked), "密码错误次数过多，请15分钟后再试");
    EXPECT_TRUE(services_->accounts().verify_teacher_password("li", "right-pw"));
    // Another account is not held back by li's count.
    add_teacher("wang", "wang-pw");
    Browser w = browser("10.0.0.7");
    ASSERT_EQ(login(w, "wang", "wang-pw").json["success"], true);
    EXPECT_EQ(change(w, {{"old_password", "wang-pw"},
                         {"new_password", "abcdef"},
                         {"confirm_password", "abcdef"}})
                  .json["success"],
              true);
}

// The same admin route is used twice, first for the name and then for the password, to show that
// only the password change ends sessions.
TEST_F(SessionTest, AnAdministratorsPasswordResetEndsTheTeachersSessions) {
    add_teacher("boss", "boss-pw", "admin");
    Browser admin = browser("10.0.0.8");
    ASSERT_EQ(login(admin, "boss", "boss-pw").json["success"], true);
    Browser b = browser();
    ASSERT_EQ(login(b, "li", "right-pw").json["success"], true);
    // Other changes leave the teacher logged in.
    ASSERT_EQ(
        admin.call("PUT", "/api/admin/teachers/li", R"({"name": "李老师"})", "application/json")
            .json["success"],
        true);
    EXPECT_EQ(b.get("/api/current").status, 200);
    ASSERT_EQ(admin
                  .call("PUT", "/api/admin/teachers/li", R"({"password": "reset-pw-1"})",
                        "application/json")
                  .json["success"],
              true);
    EXPECT_EQ(b.get("/api/current").status, 401);
    // The administrator's own session is not touched by resetting someone else's password.
    EXPECT_EQ(admin.get("/api/current").status, 200);
    EXPECT_EQ(login(b, "li", "reset-pw-1").json["success"], true);
}

// Follows one account from its first login to its own password. Until the change, the login
// succeeds but its session is marked, and the server itself holds the other API calls back instead
// of leaving that to the page.
TEST_F(SessionTest, TheInitialPasswordOnlyOpensThePasswordChange) {
    Browser b = browser();
    Reply in = login(b, "fresh", "860297");
    ASSERT_EQ(in.json["success"], true);
    EXPECT_EQ(in.json["mustChangePassword"], true);
    Reply current = b.get("/api/current");
    EXPECT_EQ(current.status, 200);
    EXPECT_EQ(current.json["mustChangePassword"], true);

    // A mix of reads and a write, in the teacher, account, submission and class areas. The answer
    // is 403 and not 401 because the user is logged in but held back.
    for (const auto& [method, target] : std::vector<std::pair<std::string, std::string>>{
             {"GET", "/api/teacher/files"},
             {"GET", "/api/account/check-admin"},
             {"POST", "/api/teacher/folder"},
             {"GET", "/api/submissions?activity_id=q"},
             {"GET", "/api/classes"},
         }) {
        SCOPED_TRACE(target);
        Reply r = b.call(method, target, "{}", "application/json");
        EXPECT_EQ(r.status, 403);
        EXPECT_EQ(message(r), "请先修改初始密码");
    }
    // The pages themselves still load, so the workspace can show the change form.
    EXPECT_NE(b.get("/teacher.html").status, 403);
    // Only a 403 is ruled out, so the check does not depend on what else the server answers for a
    // page.
    EXPECT_NE(b.get("/login.html").status, 403);

    // The initial password counts as the current one here, so the ordinary change route is enough
    // to leave the held state.
    Reply changed = change(b, {{"old_password", "860297"},
                               {"new_password", "mine-now"},
                               {"confirm_password", "mine-now"}});
    ASSERT_EQ(changed.json["success"], true) << changed.response.body;
    // The same browser goes on without a new login, so the change must lift the mark from the
    // running session.
    EXPECT_EQ(b.get("/api/teacher/files").status, 200);
    // The field is absent afterwards, not false, and clients have to treat a missing field as no
    // obligation.
    EXPECT_FALSE(b.get("/api/current").json.contains("mustChangePassword"));

    // Other logins carry no mark, and logout is always open.
    Browser other = browser();
    Reply plain = login(other, "li", "right-pw");
    EXPECT_FALSE(plain.json.contains("mustChangePassword"));
    EXPECT_EQ(other.get("/api/teacher/files").status, 200);
    Browser marked = browser();
    // A second account is needed because fresh now has its own password and would no longer be
    // marked.
    add_teacher("fresh2", "");
    ASSERT_EQ(login(marked, "fresh2", "860297").json["mustChangePassword"], true);
    EXPECT_EQ(marked.call("POST", "/api/logout", "").status, 200);
    EXPECT_EQ(marked.get("/api/current").status, 401);
}

TEST_F(SessionTest, AnUnknownUserCostsAHashCheckToo) {
    // Not a speed goal but a leak: without the decoy check an unknown name answers in a
    // fraction of the time of a known one (one PBKDF2 run against none).
    auto median_ms = [&](const std::string& user) {
        std::vector<double> ms;
        for (int i = 0; i < 5; ++i) {
            const auto start = std::chrono::steady_clock::now();
            services_->accounts().verify_teacher_password(user, "wrong-guess");
            ms.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count());
        }
        // After sorting, index 2 is the middle of five values, so one slow or fast run does not
        // decide the result.
        std::sort(ms.begin(), ms.end());
        return ms[2];
    };
    // The first check runs outside the measurement, so one-time start-up costs do not count
    // against either name.
    services_->accounts().verify_teacher_password("nobody", "warm-up");
    const double known = median_ms("li");
    const double unknown = median_ms("nobody-at-all");
    // Only a third is required, which leaves room for noise: with a known name at 90 ms, an
    // unknown one must take more than 30 ms. Skipping the hash would land close to zero.
    EXPECT_GT(unknown, known / 3) << "known " << known << " ms, unknown " << unknown << " ms";
}

// Thirty fetches from one address pass and the next is refused. Another address has its own count,
// and after 60 seconds on the fixture's clock the first may fetch again.
TEST_F(SessionTest, CaptchaFetchesAreLimitedPerAddress) {
    if (!services_->captcha) GTEST_SKIP() << "the captcha renderer did not start";
    Browser b = browser("10.0.0.7");
    for (int i = 0; i < 30; ++i) ASSERT_EQ(b.get("/api/captcha").status, 200) << i;
    Reply refused = b.get("/api/captcha");
    EXPECT_EQ(refused.status, 429);
    EXPECT_EQ(message(refused), "获取验证码过于频繁，请稍后再试");
    EXPECT_EQ(browser("10.0.0.8").get("/api/captcha").status, 200);
    clock_.advance(std::chrono::seconds(60));
    EXPECT_EQ(b.get("/api/captcha").status, 200);
}

TEST_F(SessionTest, TheSweepDropsUnusedCaptchas) {
    auto& guard = *services_->login_guard;
    // All captchas share one answer but are counted separately, so entries belong to their tokens
    // and not to the answer.
    for (int i = 0; i < 500; ++i) guard.issue_captcha("1234");
    // A fetch record for an address is not a captcha, so the count stays at 500.
    guard.admit_captcha_fetch("10.1.1.1");
    EXPECT_EQ(guard.captcha_count(), 500u);
    clock_.advance(std::chrono::seconds(301));
    // Captchas that nobody redeems would otherwise pile up; after 301 seconds one sweep removes
    // all of them.
    guard.sweep();
    EXPECT_EQ(guard.captcha_count(), 0u);
}

}  // namespace
}  // namespace tv::accounts
