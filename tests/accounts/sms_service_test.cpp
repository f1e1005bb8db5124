// The SMS gateway client against a fake gateway on 127.0.0.1 over real TLS.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "accounts/fake_sms_gateway.hpp"
#include "accounts/sms_service.hpp"
#include "common/crypto.hpp"
#include "common/log.hpp"
#include "socket/program_fixture.hpp"

namespace tv::accounts {
namespace {

using tv::testing::FakeSmsGateway;
using Mode = FakeSmsGateway::Mode;

// Drives the SMS client against a fake gateway and checks both ends of each exchange: the
// SmsResult the caller gets and the calls the gateway recorded. The fixture owns the gateway,
// settings_for copies its credentials, address and CA file into client settings, and a test then
// changes the one setting or gateway mode it is about. printed joins everything logged since the
// last drain, so a test with several assertions on the log keeps the text in a variable. The plain
// tests at the top and end need no gateway: they check the request text, the MAC, the code
// generator and the phone format directly.
std::string printed() {
    std::string all;
    for (const std::string& piece : log::drain()) all += piece;
    return all;
}

// The credentials must come from the same gateway the test talks to, because it recomputes the MAC
// from its own values; settings that differ are answered with IllegalMac.
SmsSettings settings_for(const FakeSmsGateway& gw) {
    SmsSettings s;
    s.ec_name = gw.settings().ec_name;
    s.ap_id = gw.settings().ap_id;
    s.secret_key = gw.settings().secret_key;
    s.verify_template_id = gw.settings().template_id;
    s.sign_template = gw.settings().sign;
    s.add_serial = gw.settings().add_serial;
    s.api_url = gw.url();
    s.ca_file = gw.ca_file().string();
    // The silent mode makes the client wait out this whole limit, so it is kept to half a second
    // instead of the 30 seconds that from_env leaves in place.
    s.timeout = std::chrono::milliseconds(500);
    return s;
}

class SmsServiceTest : public ::testing::Test {
  protected:
    // Throws away what earlier tests logged, so that searches of the log see only this test's
    // lines.
    void SetUp() override { log::drain(); }
    // GoogleTest builds a new fixture object for each test, so the recorded calls start empty and
    // tests can compare their number with absolute values.
    FakeSmsGateway gateway_;
};

TEST_F(SmsServiceTest, RequestIsTheGatewaysBase64DocumentWithItsKeyOrderAndMac) {
    SMSService sms(settings_for(gateway_));
    const SmsResult r = sms.send_verification_code("13800138000", "482913");
    EXPECT_TRUE(r.success);
    EXPECT_EQ(r.message, "验证码已发送到13800138000");
    const auto calls = gateway_.calls();
    // A fatal check, because calls[0] below would be out of range if nothing had arrived.
    ASSERT_EQ(calls.size(), 1u);
    const auto& call = calls[0];
    EXPECT_EQ(call.content_type, "application/json");
    EXPECT_TRUE(call.keys_in_order);
    EXPECT_TRUE(call.mac_ok);
    EXPECT_EQ(call.code, "482913");
    // params is a string that itself holds a JSON array, not an array in the document. Its length
    // is two brackets, two quotes and six digits, which makes 10.
    EXPECT_EQ(call.document["params"], "[\"482913\"]");
    EXPECT_EQ(call.document["params"].get<std::string>().size(), 10u);
    // The secret key takes part in the MAC only; it must not travel in the document.
    EXPECT_FALSE(call.document.contains("secretKey"));
    // The body is exactly the gateway's dialect: ", " and ": ", non-ASCII escaped.
    const auto text = crypto::base64_decode(call.raw_body);
    ASSERT_TRUE(text);
    // rfind with position 0 can match only at the very start, so a result of 0 means "begins
    // with". The prefix fixes the key order and the spacing as well as the escapes.
    EXPECT_EQ(
        text->rfind("{\"ecName\": \"\\u793a\\u4f8b\\u5b66\\u6821\", \"apId\": \"ap-test\", ", 0),
        0u)
        << *text;
    EXPECT_NE(text->find("\"params\": \"[\\\"482913\\\"]\""), std::string::npos) << *text;
    // Nothing outside the base64 alphabet may appear, which also rules out line breaks inside the
    // body.
    EXPECT_EQ(call.raw_body.find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos);

    const std::string out = printed();
    EXPECT_NE(out.find("📱 发送短信验证码到 13800138000，有效期5分钟"), std::string::npos) << out;
    // The log may tell the phone number, but neither the code nor the secret key.
    EXPECT_EQ(out.find("482913"), std::string::npos);
    EXPECT_EQ(out.find(gateway_.settings().secret_key), std::string::npos);
}

TEST(SmsRequestTest, JsonTextEscapesEveryNonAsciiCharacterAndControl) {
    EXPECT_EQ(sms_json_text({{"a", "中"}, {"b", "😀"}, {"c", "x\"\\\n\x01"}}),
              "{\"a\": \"\\u4e2d\", \"b\": \"\\ud83d\\ude00\", \"c\": \"x\\\"\\\\\\n\\u0001\"}");
    EXPECT_EQ(sms_params("123456"), "[\"123456\"]");
}

TEST(SmsRequestTest, MacCoversEachOfTheEightValuesOverUtf8) {
    SmsSettings base;
    base.ec_name = "示例学校";
    base.ap_id = "ap";
    base.secret_key = "key";
    base.verify_template_id = "tpl";
    base.sign_template = "sign";
    base.add_serial = "01";
    const std::string params = sms_params("123456");
    const std::string mac = sms_mac(base, "13800138000", params);
    // The eight values are joined in this fixed order with no separators, the phone and params
    // standing between the template id and the sign.
    EXPECT_EQ(mac, crypto::md5_hex("示例学校apkeytpl13800138000[\"123456\"]sign01"));

    // Each variation below must add a new member to this set; a value left out of the MAC would
    // give the same digest again and leave the set one short.
    std::set<std::string> macs = {mac};
    std::vector<std::function<void(SmsSettings&)>> changes = {
        [](SmsSettings& s) { s.ec_name += "x"; },
        [](SmsSettings& s) { s.ap_id += "x"; },
        [](SmsSettings& s) { s.secret_key += "x"; },
        [](SmsSettings& s) { s.verify_template_id += "x"; },
        [](SmsSettings& s) { s.sign_template += "x"; },
        [](SmsSettings& s) { s.add_serial += "x"; },
    };
    for (const auto& change : changes) {
        // Starts from the base each time, so exactly one value differs from it.
        SmsSettings s = base;
        change(s);
        macs.insert(sms_mac(s, "13800138000", params));
    }
    macs.insert(sms_mac(base, "13800138001", params));
    macs.insert(sms_mac(base, "13800138000", sms_params("123457")));
    // One base MAC, six changed settings, one changed phone and one changed params make 9.
    EXPECT_EQ(macs.size(), 9u);
}

TEST_F(SmsServiceTest, GatewayAnswersBecomeTheUsersMessages) {
    // The rspcod text is handed to the gateway together with the mode; only the rspcod_failure
    // case gives one, and it comes back in the user's message.
    struct Case {
        Mode mode;
        std::string rspcod;
        bool success;
        std::string message;  // a prefix for the transport failures
    };
    // An answer with only a rspcod can still be a success, while one without any is a failure
    // reported as an unknown error.
    const std::vector<Case> cases = {
        {Mode::success, "", true, "验证码已发送到13800138000"},
        {Mode::rspcod_only, "", true, "验证码已发送到13800138000"},
        {Mode::rspcod_failure, "InvalidUsrOrPwd", false, "短信发送失败: InvalidUsrOrPwd"},
        {Mode::no_rspcod, "", false, "短信发送失败: 未知错误"},
        {Mode::status_500, "", false, "HTTP错误: 500"},
        {Mode::not_json, "", false, "发送失败: "},
        // Plain words for the user; the library's own text goes to the log.
        {Mode::silent, "", false, "发送失败: 短信网关响应超时"},
    };
    // One client serves all the cases, so a failed exchange must not spoil the sends that follow
    // it.
    SMSService sms(settings_for(gateway_));
    for (const Case& c : cases) {
        gateway_.set_mode(c.mode, c.rspcod);
        const SmsResult r = sms.send_verification_code("13800138000", "555111");
        EXPECT_EQ(r.success, c.success) << r.message;
        EXPECT_EQ(r.message.rfind(c.message, 0), 0u) << r.message;
        EXPECT_EQ(r.message.find("555111"), std::string::npos);
    }
    const std::string out = printed();
    EXPECT_NE(out.find("❌ 发送短信验证码失败: "), std::string::npos) << out;
    // The timeout's English wording appears in the log only; the user got the Chinese sentence
    // from the last case.
    EXPECT_NE(out.find("timed out"), std::string::npos) << out;
    EXPECT_EQ(out.find("555111"), std::string::npos);
}

TEST_F(SmsServiceTest, BadPhoneIsRefusedLocally) {
    SMSService sms(settings_for(gateway_));
    // In turn: a wrong second digit, ten digits, twelve digits, a letter in the last place, and
    // nothing at all.
    for (const char* phone : {"12800138000", "1380013800", "138001380000", "1380013800a", ""}) {
        const SmsResult r = sms.send_verification_code(phone, "123456");
        EXPECT_FALSE(r.success);
        EXPECT_EQ(r.message, "无效的手机号码格式");
    }
    // No recorded call shows that the number was refused before anything went out.
    EXPECT_TRUE(gateway_.calls().empty());
}

TEST_F(SmsServiceTest, UntrustedCertificateIsNeverSentTheRequest) {
    SmsSettings s = settings_for(gateway_);
    s.ca_file.clear();  // the system's authorities do not know the test's certificate
    SMSService sms(s);
    const SmsResult r = sms.send_verification_code("13800138000", "123456");
    EXPECT_FALSE(r.success);
    // The user reads plain words; the library's reason is in the log.
    EXPECT_EQ(r.message, "发送失败: 短信网关的安全证书无法验证");
    EXPECT_NE(printed().find("certificate"), std::string::npos);
    // The client has to give up during the handshake, before the phone number and code are written
    // to the connection.
    EXPECT_TRUE(gateway_.calls().empty());
}

// The security level changes which key sizes and algorithms TLS accepts, not whether the
// certificate is checked. The first client knows the CA file and sends; the second has the same
// level but no CA file and must fail.
TEST_F(SmsServiceTest, ExplicitLowerSecurityLevelStillVerifiesAndSends) {
    SmsSettings s = settings_for(gateway_);
    s.tls_security_level = "1";
    SMSService sms(s);
    EXPECT_TRUE(sms.send_verification_code("13800138000", "123456").success);
    s.ca_file.clear();
    SMSService untrusted(s);
    EXPECT_FALSE(untrusted.send_verification_code("13800138000", "123456").success);
    // Only the first client's request arrived.
    EXPECT_EQ(gateway_.calls().size(), 1u);
}

TEST_F(SmsServiceTest, UnreachableGatewayFailsWithoutShowingSettingsOrCode) {
    SmsSettings s = settings_for(gateway_);
    // The port was just found free, so nothing should be listening there and the connection fails.
    s.api_url =
        "https://127.0.0.1:" + std::to_string(sockettest::pick_free_port()) + "/sms/tmpsubmit";
    SMSService sms(s);
    const SmsResult r = sms.send_verification_code("13800138000", "987654");
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.message.rfind("发送失败: ", 0), 0u);
    // Joins the log and the user's message, so that each search below covers both.
    const std::string out = printed() + r.message;
    // Empty entries are skipped because find("") returns 0 on any text and would look like a leak.
    for (const std::string& secret : s.secrets())
        if (!secret.empty()) {
            EXPECT_EQ(out.find(secret), std::string::npos) << secret;
        }
    EXPECT_EQ(out.find("987654"), std::string::npos);
}

TEST_F(SmsServiceTest, WithoutAGatewayAddressNothingIsSent) {
    SmsSettings s = settings_for(gateway_);
    s.api_url.clear();
    SMSService sms(s);
    // An empty address alone makes the service unconfigured; the last line of this test shows the
    // opposite with the address filled in.
    EXPECT_FALSE(sms.configured());
    const SmsResult r = sms.send_verification_code("13800138000", "123456");
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.message, kSmsNotConfigured);
    EXPECT_TRUE(gateway_.calls().empty());
    EXPECT_TRUE(SMSService(settings_for(gateway_)).configured());
}

// Missing credentials do not stop a send as a missing address does. The MAC made from empty values
// does not match the gateway's, and its refusal code is passed on to the user.
TEST_F(SmsServiceTest, EmptySettingsStillSendAndTheGatewaysRefusalReachesTheUser) {
    SmsSettings s;
    s.api_url = gateway_.url();
    s.ca_file = gateway_.ca_file().string();
    SMSService sms(s);
    const SmsResult r = sms.send_verification_code("13800138000", "123456");
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.message, "短信发送失败: IllegalMac");
    EXPECT_EQ(gateway_.calls().size(), 1u);
}

TEST_F(SmsServiceTest, SettingsComeFromTheEnvironment) {
    const std::map<std::string, std::string> env = {{"SMS_EC_NAME", "学校"},
                                                    {"SMS_AP_ID", "ap"},
                                                    {"SMS_SECRET_KEY", "k"},
                                                    {"SMS_VERIFY_TEMPLATE_ID", "t"},
                                                    {"SMS_SIGN_TEMPLATE", "s"},
                                                    {"SMS_ADD_SERIAL", "9"},
                                                    {"SMS_API_URL", "https://gw/sms/tmpsubmit"},
                                                    {"SMS_TLS_SECLEVEL", " 1 "}};
    // The lookup is passed in as a function, so the test never touches the real environment.
    // nullopt stands for an unset variable.
    const SmsSettings s =
        SmsSettings::from_env([&](const char* name) -> std::optional<std::string> {
            auto it = env.find(name);
            if (it == env.end()) return std::nullopt;
            return it->second;
        });
    EXPECT_EQ(s.ec_name, "学校");
    EXPECT_EQ(s.ap_id, "ap");
    EXPECT_EQ(s.secret_key, "k");
    EXPECT_EQ(s.verify_template_id, "t");
    EXPECT_EQ(s.sign_template, "s");
    EXPECT_EQ(s.add_serial, "9");
    EXPECT_EQ(s.api_url, "https://gw/sms/tmpsubmit");
    // The value was given as " 1 ", so surrounding spaces are trimmed.
    EXPECT_EQ(s.tls_security_level, "1");
    // Neither the CA file nor the timeout is in the map, so these two checks show the defaults.
    EXPECT_EQ(s.ca_file, "");
    EXPECT_EQ(s.timeout, std::chrono::seconds(30));
}

TEST_F(SmsServiceTest, BulkSendGivesOneResultPerPhoneAndPausesAfterEach) {
    std::vector<std::chrono::milliseconds> pauses;
    // The pause is replaced by a recorder, so the test sees the requested waits without sleeping.
    SMSService sms(settings_for(gateway_),
                   [&](std::chrono::milliseconds d) { pauses.push_back(d); });
    // Three phones but two codes: codes are paired by position, and the third phone gets a
    // generated one.
    const Json results = sms.send_bulk_verification_codes(
        {"13800138000", "12000000000", "13900139000"}, {"111111", "222222"});
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0], Json::parse(R"({"phone": "13800138000", "code": "111111",
        "success": true, "message": "验证码已发送到13800138000"})"));
    // A refused phone's entry has no code, even though one was supplied at its position.
    EXPECT_EQ(results[1], Json::parse(R"({"phone": "12000000000", "success": false,
        "message": "无效的手机号码格式"})"));
    // The third code is random, so it is compared with what the gateway received.
    const std::string drawn = results[2]["code"];
    EXPECT_EQ(drawn, gateway_.last_code("13900139000"));
    EXPECT_EQ(drawn.size(), 6u);
    // Three pauses of 500 ms: the refused phone and the last one are followed by a pause too.
    EXPECT_EQ(pauses, std::vector<std::chrono::milliseconds>(3, std::chrono::milliseconds(500)));
}

TEST_F(SmsServiceTest, ConcurrentSendsShareOneClient) {
    SMSService sms(settings_for(gateway_));
    std::atomic<int> ok{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        // t is captured by value because the loop goes on changing it while the threads run.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 5; ++i) {
                // Numbers run from 13800138000 to 13800138054 without repeats, so no two sends
                // share a phone.
                const std::string phone = "1380013" + std::to_string(8000 + t * 10 + i);
                if (sms.send_verification_code(phone, "12345" + std::to_string(i)).success) ++ok;
            }
        });
    }
    // All threads must end before the counter is compared and before the client they use by
    // reference goes away.
    for (auto& th : threads) th.join();
    EXPECT_EQ(ok, 30);
    EXPECT_EQ(gateway_.calls().size(), 30u);
}

TEST(SmsCodeTest, CodesAreSixDigitsWithoutLeadingZeroAndVary) {
    std::set<std::string> seen;
    for (int i = 0; i < 2000; ++i) {
        const std::string code = generate_sms_code();
        ASSERT_EQ(code.size(), 6u);
        // Without a leading zero the codes lie between 100000 and 999999, which keeps six digits
        // even if they are read as a number.
        ASSERT_NE(code[0], '0');
        ASSERT_EQ(code.find_first_not_of("0123456789"), std::string::npos);
        seen.insert(code);
    }
    // With 900000 possible codes, 2000 even draws repeat only about twice, so 1900 leaves ample
    // room for chance.
    EXPECT_GT(seen.size(), 1900u);
}

TEST(SmsCodeTest, PhoneFormat) {
    EXPECT_TRUE(verify_phone_format("13800138000"));
    EXPECT_TRUE(verify_phone_format("19912345678"));
    // The trailing newline and leading space show that the whole string must match. The last entry
    // begins with a full-width digit, which is not an ASCII 1.
    for (const char* bad : {"12800138000", "10800138000", "1380013800", "138001380000",
                            "23800138000", "13800138000\n", " 13800138000", "１3800138000"})
        EXPECT_FALSE(verify_phone_format(bad)) << bad;
}

}  // namespace
}  // namespace tv::accounts
