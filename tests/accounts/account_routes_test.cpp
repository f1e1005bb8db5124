// Profile, password recovery by SMS and registration, through the application as a browser
// calls it, with codes going out to a fake SMS gateway over real TLS.
#include <gtest/gtest.h>

#include <map>

#include "accounts/fake_sms_gateway.hpp"
#include "common/crypto.hpp"
#include "support/server_fixture.hpp"

namespace tv::accounts {
namespace {

using tv::testing::Browser;
using tv::testing::FakeSmsGateway;
using tv::testing::Reply;

// Runs the application against a fake SMS gateway, with one teacher and that teacher's phone
// already stored. The helpers send the account requests with values that fit together by default,
// so a test names just the part it wants to be wrong.
class AccountRoutesTest : public tv::testing::ServerFixture {
  protected:
    // The environment must be in place before the base SetUp starts the application, and the
    // teacher can be added only afterwards, when services_ exists.
    void SetUp() override {
        const auto& gw = gateway_.settings();
        env_ = {{"SMS_EC_NAME", gw.ec_name},       {"SMS_AP_ID", gw.ap_id},
                {"SMS_SECRET_KEY", gw.secret_key}, {"SMS_VERIFY_TEMPLATE_ID", gw.template_id},
                {"SMS_SIGN_TEMPLATE", gw.sign},    {"SMS_ADD_SERIAL", gw.add_serial},
                {"SMS_API_URL", gateway_.url()},   {"SMS_CA_FILE", gateway_.ca_file().string()}};
        // Looks names up in env_ at the time of the call, so a test can change env_ and restart
        // the fixture to run under other settings. A name that is absent gives nullopt, which is
        // not the same as one set to an empty string.
        ai_env_ = [this](const char* name) -> std::optional<std::string> {
            auto it = env_.find(name);
            if (it == env_.end()) return std::nullopt;
            return it->second;
        };
        ServerFixture::SetUp();
        add_teacher("li", "old-pass");
        set_phone("li", kLiPhone);
    }

    void set_phone(const std::string& username, const std::string& phone) {
        // A failed ASSERT leaves this helper but not the test that called it, so later failures in
        // the same test may stem from here.
        ASSERT_TRUE(services_->accounts().update_teacher_info(username, {{"phone", phone}}).ok);
    }
    Json record(const std::string& username) {
        // value() throws when the teacher does not exist, so a missing record fails the test
        // instead of comparing as an empty one.
        return services_->accounts().get_teacher_info(username).value();
    }
    // A reply without a message reads as "", so comparing it with an expected text fails cleanly
    // instead of throwing.
    static std::string message(const Reply& r) { return r.json.value("message", ""); }

    Reply send_reset_code(Browser& b, const std::string& user = "li",
                          const std::string& phone = kLiPhone) {
        return b.post_json("/api/account/sms/send-code", {{"username", user}, {"phone", phone}});
    }
    Reply verify(Browser& b, const std::string& code, const std::string& user = "li",
                 const std::string& phone = kLiPhone) {
        return b.post_json("/api/account/sms/verify-code",
                           {{"username", user}, {"phone", phone}, {"code", code}});
    }
    Reply reset(Browser& b, const std::string& token, const std::string& password = "new-pass",
                const std::string& user = "li", const std::string& phone = kLiPhone) {
        return b.post_json("/api/account/sms/reset-password", {{"username", user},
                                                               {"phone", phone},
                                                               {"new_password", password},
                                                               {"reset_token", token}});
    }
    // Fields given by the caller overwrite the defaults. The default code is the last one sent to
    // kNewPhone even when the caller changes the phone, so a test that registers another phone has
    // to pass that phone's code as well.
    Reply register_teacher(Browser& b, Json fields) {
        Json body = {{"phone", kNewPhone},
                     {"code", gateway_.last_code(kNewPhone)},
                     {"password", "pw"},
                     {"organization", "第一中学"}};
        for (auto& [k, v] : fields.items()) body[k] = v;
        return b.post_json("/api/register", body);
    }

    static constexpr const char* kLiPhone = "13800138000";
    static constexpr const char* kNewPhone = "13900139000";
    // Lives as long as the test object, so it survives a restart of the application within a test,
    // and calls() counts messages from before and after it.
    FakeSmsGateway gateway_;
    std::map<std::string, std::string> env_;
};

// ---- profile ----

TEST_F(AccountRoutesTest, ProfileNeedsALoginAndNeverShowsThePassword) {
    Browser anonymous = browser();
    EXPECT_EQ(anonymous.get("/api/account/profile").status, 401);
    EXPECT_EQ(anonymous.post_json("/api/account/profile", {{"name", "x"}}).status, 401);

    Browser b = logged_in("li", "old-pass");
    Reply r = b.get("/api/account/profile");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.json["success"], true);
    EXPECT_FALSE(r.json.contains("message"));
    EXPECT_EQ(r.json["profile"]["username"], "li");
    EXPECT_EQ(r.json["profile"]["phone"], kLiPhone);
    EXPECT_FALSE(r.json["profile"].contains("password"));
    // Searching the raw body for the hash prefix also catches a stored password that is sent under
    // some other key.
    EXPECT_EQ(r.response.body.find("pbkdf2"), std::string::npos);

    // The session cookie outlives the account here: the answer is 404 for a missing record, not
    // the 401 of a browser without a login.
    ASSERT_TRUE(services_->accounts().delete_teacher("li").ok);
    EXPECT_EQ(b.get("/api/account/profile").status, 404);
    EXPECT_EQ(b.post_json("/api/account/profile", {{"name", "x"}}).status, 404);
}

// Apart from the empty body, the refused cases pair a valid new name with one bad field. Comparing
// the whole record before and after shows that the valid name was not saved on the way to the
// refusal.
TEST_F(AccountRoutesTest, ProfileUpdateChecksEveryValueBeforeSavingAny) {
    add_teacher("wang", "pw-wang");
    set_phone("wang", "13700137000");
    Browser b = logged_in("li", "old-pass");
    struct Case {
        Json body;
        std::string message;
    };
    // The padded phone in the last case is reported as taken, so spaces are trimmed before the
    // search for duplicates.
    const std::vector<Case> refused = {
        {Json::object(), "没有提供数据"},
        {{{"name", "新名字"}, {"phone", "12800138000"}}, "手机号格式不正确"},
        {{{"name", "新名字"}, {"email", "a@b.c"}}, "邮箱格式不正确"},
        {{{"name", "新名字"}, {"email", "a b@c.com"}}, "邮箱格式不正确"},
        // A phone names one teacher at recovery and at the private students' login.
        {{{"name", "新名字"}, {"phone", " 13700137000 "}}, "手机号已被注册"},
    };
    const Json before = record("li");
    for (const Case& c : refused) {
        Reply r = b.post_json("/api/account/profile", c.body);
        EXPECT_EQ(r.status, 200) << c.body.dump();
        EXPECT_EQ(r.json["success"], false);
        EXPECT_EQ(message(r), c.message) << c.body.dump();
        EXPECT_EQ(record("li"), before) << c.body.dump();
    }

    // Covers four rules in one request: the full-width space U+3000 is trimmed like an ordinary
    // one, a teacher's own phone is no duplicate, a valid email is stored, and a role in the body
    // is ignored without an error.
    Reply ok = b.post_json("/api/account/profile", {{"name", "\u3000李老师 "},
                                                    {"subject", " 物理"},
                                                    {"phone", kLiPhone},
                                                    {"email", "li@school.cn"},
                                                    {"role", "admin"}});
    EXPECT_EQ(ok.json, Json::parse(R"({"success": true, "message": "个人资料更新成功"})"));
    Json after = record("li");
    EXPECT_EQ(after["name"], "李老师");
    EXPECT_EQ(after["subject"], "物理");
    EXPECT_EQ(after["email"], "li@school.cn");
    EXPECT_EQ(after["role"], "teacher");

    // An empty value clears the field. The format checks must let it through, or a teacher could
    // not remove a phone or an email.
    EXPECT_EQ(b.post_json("/api/account/profile", {{"phone", ""}, {"email", ""}}).json["success"],
              true);
    EXPECT_EQ(record("li")["phone"], "");
    EXPECT_EQ(record("li")["email"], "");
}

// Two wrong shapes: an array where the body should be an object, and a number where a name should
// be text. The message is compared by its prefix alone, since the rest is the text of the error.
TEST_F(AccountRoutesTest, ProfileUpdateWithABodyOfTheWrongShapeIsAServerError) {
    Browser b = logged_in("li", "old-pass");
    Reply r = b.call("POST", "/api/account/profile", "[1]", "application/json");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(message(r).rfind("更新失败: ", 0), 0u);
    r = b.post_json("/api/account/profile", {{"name", 5}, {"subject", {1}}});
    EXPECT_EQ(r.status, 500);
}

// ---- recovery ----

TEST_F(AccountRoutesTest, RecoveryFromCodeToTokenToNewPassword) {
    Browser b = browser();
    Reply sent = send_reset_code(b);
    EXPECT_EQ(sent.json,
              Json::parse(R"({"success": true, "message": "验证码已发送到13800138000"})"));
    const std::string code = gateway_.last_code(kLiPhone);
    ASSERT_EQ(code.size(), 6u);
    // The log may name the phone a code goes to, but must not hold the code itself.
    const std::string out = printed();
    EXPECT_NE(out.find("📱 正在发送短信验证码到 13800138000"), std::string::npos) << out;
    EXPECT_EQ(out.find(code), std::string::npos);

    Reply v = verify(b, code);
    EXPECT_EQ(v.json["success"], true);
    EXPECT_EQ(v.json["message"], "验证码验证成功");
    const std::string token = v.json["reset_token"];
    EXPECT_EQ(token.size(), 32u);
    EXPECT_EQ(message(verify(b, code)), "验证码不存在或已过期");  // used up

    // Neither a five-character password nor a phone that differs from the token's uses the token
    // up; the same token still succeeds in the third call.
    EXPECT_EQ(message(reset(b, token, "12345")), "密码长度至少为6位");
    EXPECT_EQ(message(reset(b, token, "new-pass", "li", "13800138001")), "用户信息不匹配");
    EXPECT_EQ(reset(b, token).json, Json::parse(R"({"success": true, "message": "密码重置成功"})"));
    EXPECT_TRUE(services_->accounts().verify_teacher_password("li", "new-pass"));
    // A successful reset uses the token up. Checking the password again shows that the refused
    // second reset changed nothing.
    EXPECT_EQ(message(reset(b, token, "other-pass")), "重置令牌无效");
    EXPECT_TRUE(services_->accounts().verify_teacher_password("li", "new-pass"));
    EXPECT_EQ(printed().find("new-pass"), std::string::npos);
}

// The session opened before the reset belongs to another browser at another address, so it has to
// be ended by account, not by the cookie of whoever resets. The new login at the end shows that
// the account itself still works.
TEST_F(AccountRoutesTest, ARecoveredPasswordEndsTheAccountsSessions) {
    Browser before = logged_in("li", "old-pass");
    ASSERT_EQ(before.get("/api/current").status, 200);
    Browser b = browser("10.0.0.2");
    send_reset_code(b);
    const std::string token = verify(b, gateway_.last_code(kLiPhone)).json["reset_token"];
    ASSERT_EQ(reset(b, token).json["success"], true);
    EXPECT_EQ(before.get("/api/current").status, 401);
    EXPECT_EQ(logged_in("li", "new-pass").get("/api/current").status, 200);
}

TEST_F(AccountRoutesTest, RecoveryRefusalsInTheirOrder) {
    Browser b = browser();
    EXPECT_EQ(message(b.post_json("/api/account/sms/send-code", {{"username", "li"}})),
              "请提供用户名和手机号");
    EXPECT_EQ(message(send_reset_code(b, "li", "12800138000")), "手机号格式不正确");
    EXPECT_EQ(message(b.post_json("/api/account/sms/verify-code",
                                  {{"username", "li"}, {"phone", kLiPhone}})),
              "请提供完整信息");
    EXPECT_EQ(message(verify(b, "123456")), "验证码不存在或已过期");
    EXPECT_EQ(message(b.post_json("/api/account/sms/reset-password",
                                  {{"username", "li"}, {"phone", kLiPhone}})),
              "请提供完整信息");
    // A token of the right form, 32 hex digits, that was never issued is refused as invalid.
    EXPECT_EQ(message(reset(b, "0123456789abcdef0123456789abcdef")), "重置令牌无效");

    // A body that is not JSON, or is JSON but no object, ends as a 500. The send and reset
    // messages are checked for their own prefix.
    Reply bad = b.call("POST", "/api/account/sms/send-code", "not json", "application/json");
    EXPECT_EQ(bad.status, 500);
    EXPECT_EQ(message(bad).rfind("发送失败: ", 0), 0u);
    EXPECT_EQ(b.call("POST", "/api/account/sms/verify-code", "[]").status, 500);
    EXPECT_EQ(
        message(b.call("POST", "/api/account/sms/reset-password", "7")).rfind("重置失败: ", 0), 0u);
    // No refusal above cost a message, including the badly formed phone and the bodies that could
    // not be read.
    EXPECT_TRUE(gateway_.calls().empty());
}

TEST_F(AccountRoutesTest, RecoveryDoesNotTellStrangersWhichPhoneBelongsToWhichAccount) {
    add_teacher("wang", "pw-wang");
    Browser b = browser();
    const Reply right = send_reset_code(b);
    // The next request uses the same phone as the first and would otherwise meet the one-minute
    // limit. The two after it use phones of their own.
    clock_.advance(std::chrono::seconds(61));
    const Reply unknown_user = send_reset_code(b, "nobody", kLiPhone);
    const Reply wrong_phone = send_reset_code(b, "li", "13700137000");
    const Reply no_phone = send_reset_code(b, "wang", "13600136000");
    // Status, success and the number of fields must all match the genuine reply, since an extra
    // field would give the difference away.
    for (const Reply* r : {&unknown_user, &wrong_phone, &no_phone}) {
        EXPECT_EQ(r->status, right.status);
        EXPECT_EQ(r->json["success"], true);
        EXPECT_EQ(r->json.size(), right.json.size());
    }
    EXPECT_EQ(message(unknown_user), message(right));
    EXPECT_EQ(message(wrong_phone), "验证码已发送到13700137000");
    EXPECT_EQ(gateway_.calls().size(), 1u);  // only the account's own phone got a message
    // No code is kept for a phone that does not match the account, and the answer is the one a
    // phone that never asked for a code gets.
    EXPECT_EQ(message(verify(b, "123456", "li", "13700137000")), "验证码不存在或已过期");
}

TEST_F(AccountRoutesTest, ANewCodeReplacesTheOldAndOnlyAfterAMinute) {
    Browser b = browser();
    ASSERT_EQ(send_reset_code(b).json["success"], true);
    const std::string first = gateway_.last_code(kLiPhone);

    // 30 of the 60 seconds have passed, so 30 remain, and both the message and retry_after must
    // say so.
    clock_.advance(std::chrono::seconds(30));
    Reply again = send_reset_code(b);
    EXPECT_EQ(again.json["success"], false);
    EXPECT_EQ(message(again), "发送过于频繁，请30秒后再试");
    EXPECT_EQ(again.json["retry_after"], 30);
    // The limit is the phone's, not the browser's.
    Browser other = browser("10.0.0.9");
    EXPECT_EQ(send_reset_code(other).json["success"], false);
    EXPECT_EQ(gateway_.calls().size(), 1u);

    // 30 + 31 = 61 seconds since the first send, just past the limit. The refused attempts in
    // between did not start the minute anew.
    clock_.advance(std::chrono::seconds(31));
    ASSERT_EQ(send_reset_code(b).json["success"], true);
    const std::string second = gateway_.last_code(kLiPhone);
    // Two random codes can happen to be equal, and then the first one is rightly accepted. The
    // check is skipped in that case so that the test does not fail by chance.
    if (first != second) {
        EXPECT_EQ(message(verify(b, first)), "验证码不正确");
    }
    EXPECT_EQ(verify(b, second).json["success"], true);
}

TEST_F(AccountRoutesTest, OneAddressMaySendTenCodesAnHour) {
    Browser b = browser("10.0.0.7");
    // Ten different phones, ending in 10 to 19, keep the limit per phone out of the way. None of
    // them is the teacher's, so a send that reaches no phone still counts against the address.
    for (int i = 0; i < 10; ++i) {
        const std::string phone = "137001370" + std::to_string(10 + i);
        EXPECT_EQ(send_reset_code(b, "li", phone).json["success"], true) << i;
    }
    // This phone has had no send yet, so the refusal can come only from the address limit. The
    // clock has not moved since the first send, which leaves the full 3600 seconds to wait.
    Reply eleventh = send_reset_code(b);
    EXPECT_EQ(eleventh.json["success"], false);
    EXPECT_EQ(eleventh.json["retry_after"], 3600);
    EXPECT_EQ(browser("10.0.0.8")
                  .post_json("/api/register/send-code", {{"phone", kNewPhone}})
                  .json["success"],
              true);
    // After exactly 3600 seconds the earlier sends no longer count; the boundary itself is already
    // free.
    clock_.advance(std::chrono::seconds(3600));
    EXPECT_EQ(send_reset_code(b).json["success"], true);
}

TEST_F(AccountRoutesTest, ACodeIsDroppedAfterFiveWrongTries) {
    Browser b = browser();
    ASSERT_EQ(send_reset_code(b).json["success"], true);
    const std::string code = gateway_.last_code(kLiPhone);
    // Picks a code that is sure to differ from the real one, whatever was drawn.
    const std::string wrong = code == "111111" ? "222222" : "111111";
    // The right code under another user name is a wrong try too, and leaves the code usable.
    add_teacher("wang", "pw-wang");
    EXPECT_EQ(message(verify(b, code, "wang")), "验证码不正确");
    // With the wrong user name above, these three make four wrong tries. The fifth gets another
    // message and drops the code, so even the right code finds nothing afterwards.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(message(verify(b, wrong)), "验证码不正确");
    EXPECT_EQ(message(verify(b, wrong)), "验证码错误次数过多，请重新获取");
    EXPECT_EQ(message(verify(b, code)), "验证码不存在或已过期");
}

TEST_F(AccountRoutesTest, ExpiredCodesAndTokensAreRefusedAndRemoved) {
    Browser b = browser();
    ASSERT_EQ(send_reset_code(b).json["success"], true);
    clock_.advance(std::chrono::seconds(300));
    const std::string code = gateway_.last_code(kLiPhone);
    Reply v = verify(b, code);  // at exactly the expiry time the code still serves
    ASSERT_EQ(v.json["success"], true);
    const std::string token = v.json["reset_token"];
    // One second past the 600 a token lasts. The first refusal says expired and removes the token,
    // so the second finds none and says invalid.
    clock_.advance(std::chrono::seconds(601));
    EXPECT_EQ(message(reset(b, token)), "重置令牌已过期");
    EXPECT_EQ(message(reset(b, token)), "重置令牌无效");

    ASSERT_EQ(send_reset_code(b).json["success"], true);
    // One second past the 300 at which a code still served above. As with tokens, the first try
    // reports the expiry and removes the code, and the second finds nothing.
    clock_.advance(std::chrono::seconds(301));
    EXPECT_EQ(message(verify(b, gateway_.last_code(kLiPhone))), "验证码已过期");
    EXPECT_EQ(message(verify(b, gateway_.last_code(kLiPhone))), "验证码不存在或已过期");
}

// The request repeats the phone the token was issued for, so the token matches, but the account's
// record has changed meanwhile. Refusals for this reason keep the token: the last call gets as far
// as looking for the deleted teacher.
TEST_F(AccountRoutesTest, ResetChecksTheAccountStillHoldsThePhone) {
    Browser b = browser();
    ASSERT_EQ(send_reset_code(b).json["success"], true);
    const std::string token = verify(b, gateway_.last_code(kLiPhone)).json["reset_token"];
    set_phone("li", "13700137000");
    EXPECT_EQ(message(reset(b, token)), "手机号与账号不匹配");
    ASSERT_TRUE(services_->accounts().delete_teacher("li").ok);
    EXPECT_EQ(message(reset(b, token)), "用户不存在");
}

TEST_F(AccountRoutesTest, GatewayFailuresReachTheUserWithoutTheCode) {
    Browser b = browser();
    gateway_.set_mode(FakeSmsGateway::Mode::status_500);
    Reply r = send_reset_code(b);
    EXPECT_EQ(r.json, Json::parse(R"({"success": false, "message": "HTTP错误: 500"})"));
    // A send that did not go out does not hold the phone back for a minute.
    gateway_.set_mode(FakeSmsGateway::Mode::rspcod_failure, "MobileBlack");
    r = b.post_json("/api/register/send-code", {{"phone", kNewPhone}});
    EXPECT_EQ(r.json, Json::parse(R"({"success": false, "message": "短信发送失败: MobileBlack"})"));

    // Nothing is expected to listen on this local port, so the connection itself fails, unlike the
    // replies with an error above.
    env_["SMS_API_URL"] = "https://127.0.0.1:9/sms/tmpsubmit";
    // The new URL takes effect only after a restart. The base SetUp is called on purpose: this
    // class's own would rebuild env_ and bring the old URL back. For the same reason the teacher
    // and the phone are added again by hand.
    ServerFixture::TearDown();
    ServerFixture::SetUp();
    add_teacher("li", "old-pass");
    set_phone("li", kLiPhone);
    Browser c = browser();
    for (const Reply& sent :
         {send_reset_code(c), c.post_json("/api/register/send-code", {{"phone", kNewPhone}})}) {
        EXPECT_EQ(sent.json["success"], false);
        // Plain words for the user; the library's own text only in the log.
        EXPECT_EQ(message(sent), "发送失败: 无法连接短信网关");
    }
    const std::string out = printed();
    EXPECT_NE(out.find("❌ 发送短信验证码失败: "), std::string::npos);
    // The code is stored even though its send failed, which gives the test the exact text that
    // must not appear in the log.
    for (const auto& [phone, entry] : std::map<std::string, int>{{kLiPhone, 0}, {kNewPhone, 0}}) {
        (void)entry;
        auto stored = services_->data->codes.find_sms_code(phone);
        ASSERT_TRUE(stored);
        EXPECT_EQ(out.find(stored->code), std::string::npos);
    }
}

// Without a gateway nothing is sent and nothing raw is shown: the pages ask first, and a send
// is refused in words that say whom to ask instead.
TEST_F(AccountRoutesTest, WithoutAGatewayTheSmsWaysSaySoInPlainWords) {
    Browser b = browser();
    EXPECT_EQ(b.get("/api/account/sms/status").json,
              Json::parse(R"({"success": true, "configured": true})"));

    // A URL made of blanks counts as unset, just like an empty one.
    for (const char* unset : {"", "  "}) {
        SCOPED_TRACE(std::string("SMS_API_URL='") + unset + "'");
        env_["SMS_API_URL"] = unset;
        ServerFixture::TearDown();
        ServerFixture::SetUp();
        add_teacher("li", "old-pass");
        set_phone("li", kLiPhone);
        Browser c = browser();
        EXPECT_EQ(c.get("/api/account/sms/status").json,
                  Json::parse(R"({"success": true, "configured": false})"));
        for (const Reply& sent :
             {send_reset_code(c), c.post_json("/api/register/send-code", {{"phone", kNewPhone}})}) {
            EXPECT_EQ(sent.json["success"], false);
            EXPECT_EQ(message(sent), kSmsNotConfigured);
        }
        // Unlike a send that fails at the gateway, a send without one stores no code at all.
        EXPECT_FALSE(services_->data->codes.find_sms_code(kLiPhone));
        EXPECT_NE(printed().find("未配置短信网关"), std::string::npos);
        // Asking again at once is not held back by the send limit.
        EXPECT_EQ(message(send_reset_code(c)), kSmsNotConfigured);
    }
    // The fake gateway outlives both restarts, so this covers both rounds of the loop.
    EXPECT_TRUE(gateway_.calls().empty());
}

// ---- registration ----

TEST_F(AccountRoutesTest, RegistrationUnderThePhoneNumber) {
    Browser b = browser();
    // Ordinary and full-width spaces around the phone are trimmed; the reply shows the bare
    // number.
    Reply sent = b.post_json("/api/register/send-code", {{"phone", " 13900139000\u3000"}});
    EXPECT_EQ(sent.json,
              Json::parse(R"({"success": true, "message": "验证码已发送到13900139000"})"));
    const std::string out = printed();
    EXPECT_NE(out.find("📱 注册验证码发送到 13900139000"), std::string::npos);
    EXPECT_NE(out.find("✅ 短信发送成功：13900139000"), std::string::npos);

    // With no extra fields, the user name and the display name both fall back to the phone.
    Reply r = register_teacher(b, Json::object());
    EXPECT_EQ(r.json, Json::parse(R"({"success": true, "message": "注册成功",
        "username": "13900139000"})"));
    Json t = record(kNewPhone);
    EXPECT_EQ(t["name"], kNewPhone);
    EXPECT_EQ(t["phone"], kNewPhone);
    EXPECT_EQ(t["role"], "teacher");
    EXPECT_EQ(t["organization"], "第一中学");
    EXPECT_EQ(t["subject"], "");
    EXPECT_EQ(t["email"], "");
    const std::string key = t["user_key"];
    // The UUID is written as 32 hex digits without hyphens, so its version digit stands at index
    // 12 instead of 14.
    EXPECT_EQ(key.size(), 32u);
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(key[12], '4');  // a version-4 UUID
    EXPECT_TRUE(crypto::is_password_hash(t["password"].get<std::string>()));
    EXPECT_TRUE(std::filesystem::is_directory(paths_.template_folder() / kNewPhone));
    // The registration used the code up. The second attempt is stopped by the missing code before
    // the user name, by now taken, is looked at.
    EXPECT_EQ(message(register_teacher(b, Json::object())), "验证码不存在或已过期");
}

TEST_F(AccountRoutesTest, RegistrationRefusalsInTheirOrder) {
    Browser b = browser();
    EXPECT_EQ(message(b.post_json("/api/register/send-code", {{"phone", " "}})), "手机号不能为空");
    EXPECT_EQ(message(b.post_json("/api/register/send-code", {{"phone", "12800138000"}})),
              "手机号格式不正确");
    ASSERT_EQ(b.post_json("/api/register/send-code", {{"phone", kNewPhone}}).json["success"], true);
    const std::string code = gateway_.last_code(kNewPhone);
    struct Case {
        Json fields;
        std::string message;
    };
    // Some cases hold two faults to fix the order of the checks: with both password and
    // organization empty the password is named, and with a blank organization and a bad phone the
    // organization is. The valid but different phone has no code of its own, so the code sent to
    // kNewPhone does not help it.
    const std::vector<Case> cases = {
        {{{"password", ""}, {"organization", ""}}, "手机号、验证码和密码不能为空"},
        {{{"code", " "}}, "手机号、验证码和密码不能为空"},
        {{{"organization", "  "}, {"phone", "12800138000"}}, "请填写学校名称或行业类型"},
        {{{"phone", "12800138000"}}, "手机号格式不正确"},
        {{{"phone", "13700137000"}}, "验证码不存在或已过期"},
        {{{"code", code == "111111" ? "222222" : "111111"}}, "验证码错误"},
        {{{"username", "li"}}, "用户名已存在"},
    };
    // All cases share the one code sent above, so none of these refusals may use it up.
    for (const Case& c : cases) {
        Reply r = register_teacher(b, c.fields);
        EXPECT_EQ(r.status, 200) << c.fields.dump();
        EXPECT_EQ(message(r), c.message) << c.fields.dump();
    }
    // A name no folder can have is the sender's mistake, refused before anything is written.
    for (const char* name : {"a/b", "a\x01", "trailing."}) {
        Reply bad_name = register_teacher(b, {{"username", name}});
        EXPECT_EQ(bad_name.status, 200) << name;
        EXPECT_EQ(message(bad_name), "无效的教师用户名") << name;
    }
    Reply not_json = b.call("POST", "/api/register", "{", "application/json");
    EXPECT_EQ(not_json.status, 500);
    EXPECT_EQ(message(not_json).rfind("服务器错误: ", 0), 0u);
    EXPECT_NE(printed().find("❌ 注册异常: "), std::string::npos);
    // Succeeds with the same code after all the refusals, and shows that a given user name and
    // display name replace the phone as default.
    EXPECT_EQ(register_teacher(b, {{"username", "zhao"}, {"name", "赵老师"}}).json["username"],
              "zhao");
    EXPECT_EQ(record("zhao")["name"], "赵老师");
}

TEST_F(AccountRoutesTest, UserNamesThatWouldClashOnWindowsAreRefused) {
    Browser b = browser();
    ASSERT_EQ(b.post_json("/api/register/send-code", {{"phone", kNewPhone}}).json["success"], true);
    // The first two differ from an existing user name only in case and are reported as taken. The
    // rest are reserved: device names in any case, also with an extension, and some folder names.
    for (const char* name :
         {"LI", "Li", "CON", "nul", "Com1", "lpt9", "aux.txt", "speech", "Data", "uploads"}) {
        Reply r = register_teacher(b, {{"username", name}});
        EXPECT_EQ(r.json["success"], false) << name;
        EXPECT_NE(message(r).find(std::string_view(name) == "LI" || std::string_view(name) == "Li"
                                      ? "用户名已存在"
                                      : "系统保留名称"),
                  std::string::npos)
            << name << ": " << message(r);
    }
    // Names that would hide or disguise the teacher's folder.
    for (const char* name : {".li2", "evil\u202Etxt", "a\u200Bb"}) {
        Reply r = register_teacher(b, {{"username", name}});
        EXPECT_EQ(message(r), "无效的教师用户名") << name;
    }
    // Windows reserves COM1 to COM9, so com10 is an ordinary name. The one code sent at the start
    // still serves, since the refused names did not use it up.
    EXPECT_EQ(register_teacher(b, {{"username", "com10"}}).json["success"], true);
}

TEST_F(AccountRoutesTest, RegisteredPhoneIsToldOnlyToWhoeverHoldsTheCode) {
    Browser b = browser();
    // The answer to the send is the same as for a free phone, and the code does go out.
    Reply sent = b.post_json("/api/register/send-code", {{"phone", kLiPhone}});
    EXPECT_EQ(sent.json,
              Json::parse(R"({"success": true, "message": "验证码已发送到13800138000"})"));
    // Only a request with the right code learns that the phone is taken. The refusal keeps the
    // code, so the check below gets "incorrect" and not "missing".
    EXPECT_EQ(message(register_teacher(b, {{"phone", kLiPhone},
                                           {"code", gateway_.last_code(kLiPhone)},
                                           {"username", "other"}})),
              "该手机号已注册");
    // A registration code cannot reset a password.
    EXPECT_EQ(message(verify(b, gateway_.last_code(kLiPhone))), "验证码不正确");
}

TEST_F(AccountRoutesTest, AResetCodeServesRegistrationOfAFreePhone) {
    Browser b = browser();
    // The teacher has to hold this phone for a moment, because a reset code goes out only when
    // phone and account match.
    set_phone("li", kNewPhone);
    ASSERT_EQ(send_reset_code(b, "li", kNewPhone).json["success"], true);
    set_phone("li", kLiPhone);  // the phone is free again
    EXPECT_EQ(register_teacher(b, {{"username", "zhou"}}).json["success"], true);
}

}  // namespace
}  // namespace tv::accounts
