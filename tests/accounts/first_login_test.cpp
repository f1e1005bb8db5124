// The login page's hint about the default account: only on the server PC itself, only
// while the account still has its initial password, and the password only when it is the
// documented built-in one.
#include <gtest/gtest.h>

#include "support/server_fixture.hpp"

namespace tv::accounts {
namespace {

class FirstLoginTest : public tv::testing::ServerFixture {};

TEST_F(FirstLoginTest, TheHintShowsOnTheServerPcWhileTheInitialPasswordIsUnchanged) {
    ASSERT_TRUE(services_->accounts().load_accounts().ok());  // creates the default account
    struct Case {
        std::string address;
        bool shown;
    };
    for (const auto& c : std::vector<Case>{{"127.0.0.1", true},
                                           {"::1", true},
                                           {"::ffff:127.0.0.1", true},
                                           {"10.0.0.5", false},
                                           {"192.168.1.20", false}}) {
        SCOPED_TRACE(c.address);
        auto r = browser(c.address).get("/api/login/hint");
        ASSERT_EQ(r.status, 200);
        EXPECT_EQ(r.json["show"], c.shown);
        if (c.shown) {
            EXPECT_EQ(r.json["username"], "teach");
            EXPECT_EQ(r.json["password"], "860297");
        } else {
            EXPECT_FALSE(r.json.contains("username"));
            EXPECT_FALSE(r.json.contains("password"));
        }
    }
    // Once the password is changed the hint is gone.
    ASSERT_TRUE(services_->accounts().set_teacher_password("teach", "a-new-one-9").ok);
    EXPECT_EQ(browser("127.0.0.1").get("/api/login/hint").json["show"], false);
}

TEST_F(FirstLoginTest, NoHintWithoutTheDefaultAccount) {
    ASSERT_TRUE(services_->accounts().load_accounts().ok());
    ASSERT_TRUE(services_->accounts()
                    .modify_accounts([](Json& store) {
                        store["teachers"] = Json::array();
                        return true;
                    })
                    .ok());
    EXPECT_EQ(browser("127.0.0.1").get("/api/login/hint").json["show"], false);
}

}  // namespace
}  // namespace tv::accounts
