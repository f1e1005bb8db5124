#pragma once
// A fresh program folder with the whole application built over it, for in-process route
// tests. The clock is the test's own, so expiry windows are reached without waiting.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "common/clock.hpp"
#include "common/log.hpp"
#include "common/paths.hpp"
#include "core/app_factory.hpp"
#include "core/services.hpp"
#include "support/browser.hpp"

namespace tv::testing {

class ServerFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = "/tmp/tv_app_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = std::filesystem::canonical(pattern);
        paths_ = Paths::for_program_folder(dir_);
        services_ = std::make_unique<core::Services>(paths_, clock_, ai_env_);
        ASSERT_TRUE(services_->accounts().ensure_directories().ok());
        app_ = core::build_app(*services_, "test-secret");
        log::drain();
    }
    void TearDown() override {
        app_.reset();
        services_.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    // Everything printed since the last call.
    static std::string printed() {
        std::string all;
        for (const std::string& piece : log::drain()) all += piece;
        return all;
    }

    void add_teacher(const std::string& username, const std::string& password,
                     const std::string& role = "teacher") {
        data::NewTeacher t;
        t.username = username;
        t.password = password;
        t.role = role;
        t.name = username + "老师";
        t.subject = "数学";
        auto& accounts = services_->accounts();
        auto existing = accounts.get_teacher_info(username);
        if (existing.ok() && existing.value().is_object()) {
            // The template account "teach" exists from the start: give it what was asked.
            ASSERT_TRUE(accounts.set_teacher_password(username, password).ok);
            ASSERT_TRUE(accounts
                            .modify_accounts([&](Json& store) {
                                for (auto& rec : store["teachers"])
                                    if (rec["username"] == username) rec["role"] = role;
                                return true;
                            })
                            .ok());
            return;
        }
        auto outcome = accounts.create_teacher_account(t);
        ASSERT_TRUE(outcome.ok) << outcome.message;
    }

    Browser browser(std::string address = "10.0.0.1") { return Browser(*app_, std::move(address)); }

    // A browser whose session is logged in as that teacher, through the real login route.
    Browser logged_in(const std::string& username, const std::string& password,
                      std::string address = "10.0.0.1") {
        Browser b(*app_, std::move(address));
        const std::string token = services_->login_guard->issue_captcha("1234");
        Reply r = b.post_json("/api/login/teacher", {{"username", username},
                                                     {"password", password},
                                                     {"captcha_token", token},
                                                     {"captcha_code", "1234"}});
        EXPECT_EQ(r.json.value("success", false), true) << r.response.body;
        log::drain();
        return b;
    }

    // The time every limit of the login state reads; a test moves it on instead of waiting.
    ManualClock clock_{1'800'000'000.0};
    // The environment the AI settings are read from: empty unless a test fills it before
    // SetUp, so the machine's own variables never leak into a test.
    ai_services::EnvLookup ai_env_ = [](const char*) -> std::optional<std::string> {
        return std::nullopt;
    };
    std::filesystem::path dir_;
    Paths paths_;
    std::unique_ptr<core::Services> services_;
    std::unique_ptr<http::App> app_;
};

}  // namespace tv::testing
