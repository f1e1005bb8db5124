// The stores' text fields have upper bounds: a name of 51 characters, a batch row with a long
// class, a long organization or password are refused with 400 and the field named, before
// anything is written; a name of exactly 50 characters is kept.
#include <gtest/gtest.h>

#include <string>

#include "common/text.hpp"
#include "support/server_fixture.hpp"

namespace tv::accounts {
namespace {

using tv::testing::Browser;
using tv::testing::Reply;

// The character takes three bytes in UTF-8, so chars(50) is 150 bytes long. Its acceptance at the
// end of the test shows that the bound counts characters, not bytes.
std::string chars(std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += "字";
    return out;
}

class FieldCapsTest : public tv::testing::ServerFixture {
  protected:
    // The base set-up runs first because adding accounts needs its services. boss gets the admin
    // role for the cases that go to the admin routes.
    void SetUp() override {
        ServerFixture::SetUp();
        add_teacher("li", "li-pw-123");
        add_teacher("boss", "boss-pw-123", "admin");
    }
};

TEST_F(FieldCapsTest, LongFieldsAreRefusedBeforeAnythingIsStored) {
    Browser li = logged_in("li", "li-pw-123");
    Browser boss = logged_in("boss", "boss-pw-123", "10.0.0.2");
    struct Case {
        Browser* who;
        const char* method;
        std::string target;
        Json body;
        std::string message;
    };
    const std::string base = "/api/teacher/private-students";
    // Each case breaks one bound, some by a single character: 51 against 50, 101 against 100. In
    // the batch the first row is valid and the second is not, so storing row by row would leave a
    // trace. The last case sends five million characters, far past the bound, and still expects
    // the ordinary refusal.
    const Case cases[] = {
        {&li, "POST", base, {{"id", "1"}, {"name", chars(51)}}, "姓名过长（最多50个字符）"},
        {&li, "POST", base, {{"id", std::string(51, '9')}, {"name", "a"}}, "学号过长（最多50个字符）"},
        {&li, "POST", base + "/batch",
         {{"students", Json::array({{{"id", "1"}, {"name", "a"}},
                                    {{"id", "2"}, {"name", "b"}, {"class", chars(60)}}})}},
         "班级过长（最多50个字符）"},
        {&li, "POST", "/api/account/profile", {{"organization", chars(101)}},
         "单位过长（最多100个字符）"},
        {&boss, "POST", "/api/admin/teachers",
         {{"username", "wang"}, {"password", std::string(200, 'x')}, {"name", "王"}},
         "密码过长（最多128个字符）"},
        {&boss, "PUT", "/api/admin/teachers/li", {{"name", std::string(5'000'000, 'n')}},
         "姓名过长（最多50个字符）"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target + " " + c.message);
        Reply r = c.who->call(c.method, c.target, c.body.dump(), "application/json");
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(r.json.value("message", ""), c.message);
    }
    // Checked once after all the cases: no student exists, not even the batch's valid first row,
    // and li's name is still the one from before the refused update.
    EXPECT_TRUE(services_->data->private_students.load_private_students("li").empty());
    EXPECT_EQ(json::string_or(services_->accounts().get_teacher_info("li").value(), "name"),
              "li老师");

    // At the bound, the name is kept.
    Reply kept = li.post_json(base, {{"id", "1"}, {"name", chars(50)}, {"password", "abc123"}});
    EXPECT_EQ(kept.json["success"], true) << kept.response.body;
    // Read back from the store rather than from the reply, so a name cut short on saving would
    // show.
    EXPECT_EQ(text::length(json::string_or(
                  services_->data->private_students.load_private_students("li").at(0), "name")),
              50u);
}

}  // namespace
}  // namespace tv::accounts
