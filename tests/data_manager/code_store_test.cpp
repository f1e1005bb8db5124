// Short-lived codes and tokens, and the clean-up that bounds them.
#include "data_manager/code_store.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include "common/log.hpp"

namespace tv::data {
namespace {

// An entry goes only when its expiry is strictly before the current time. At 10000 the codes
// expire at 10001, 9999 and 10000, so just the second is removed; the tokens expire at 9999 and
// 10600, so just the first is.
TEST(CodeStore, CleanupRemovesOnlyEntriesPastTheirExpiry) {
    const double now = 10000;
    const ManualClock clock(now);
    CodeStore store(clock);
    // Codes live 300 s: one made 299 s ago, one 301 s ago, one expiring exactly now.
    store.put_sms_code("13800000001", {"111111", "li", now - 299 + 300});
    store.put_sms_code("13800000002", {"222222", std::nullopt, now - 301 + 300});
    store.put_sms_code("13800000003", {"333333", "wang", now});
    store.put_reset_token("t-old", {"li", "13800000001", now - 1});
    store.put_reset_token("t-new", {"li", "13800000001", now + 600});
    // Throws away earlier output, so that the text collected below comes from the clean-up alone.
    log::drain();
    store.cleanup_expired_data();
    std::string out;
    for (auto& p : log::drain()) out += p;
    EXPECT_NE(out.find("🧹 清理过期数据: 1 个验证码, 1 个令牌"), std::string::npos);
    EXPECT_TRUE(store.find_sms_code("13800000001"));
    EXPECT_FALSE(store.find_sms_code("13800000002"));
    EXPECT_TRUE(store.find_sms_code("13800000003"));
    EXPECT_FALSE(store.find_reset_token("t-old"));
    EXPECT_TRUE(store.find_reset_token("t-new"));

    store.cleanup_expired_data();
    EXPECT_TRUE(log::drain().empty());  // nothing removed, nothing printed
}

// A second code for the same number replaces the first, so the older one stops working. Taking a
// token also removes it, which is why the second take finds nothing.
TEST(CodeStore, OneCodePerNumberAndTokensTakenOnce) {
    CodeStore store;
    // An expiry this far ahead keeps time out of the test.
    store.put_sms_code("1", {"111111", "a", 1e12});
    store.put_sms_code("1", {"999999", "b", 1e12});
    EXPECT_EQ(store.sms_code_count(), 1u);
    EXPECT_EQ(store.find_sms_code("1")->code, "999999");
    store.put_reset_token("tok", {"a", "1", 1e12});
    EXPECT_EQ(store.take_reset_token("tok")->username, "a");
    EXPECT_FALSE(store.take_reset_token("tok"));
}

// Eight threads make 50 checks each, 400 in all. With a limit of N, the first N - 1 answer wrong,
// the Nth drops the code, and the other 400 - N find it missing. The sums hold only if counting a
// try and dropping the code happen as one step; otherwise threads could get extra guesses between
// the two.
TEST(CodeStore, ParallelWrongGuessesCannotExceedTheLimit) {
    CodeStore store;
    store.put_sms_code("1", {"123456", "li", 1e12});
    std::atomic<int> wrong{0}, dropped{0}, missing{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                auto check = store.check_sms_code(
                    "1", [](const SmsCode& e) { return e.code == "000000"; }, false);
                if (check == SmsCodeCheck::wrong) ++wrong;
                if (check == SmsCodeCheck::dropped) ++dropped;
                if (check == SmsCodeCheck::missing) ++missing;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong, kMaxWrongSmsCodeTries - 1);
    EXPECT_EQ(dropped, 1);
    EXPECT_EQ(missing, 400 - kMaxWrongSmsCodeTries);
    EXPECT_FALSE(store.find_sms_code("1"));
}

// The last argument says whether a correct check uses up the code. With false it stays for another
// check; with true it is removed, and the next check reports it missing.
TEST(CodeStore, ACheckTakesTheCodeOnlyWhenAskedAndRemovesAnExpiredOne) {
    ManualClock clock(1000.0);
    CodeStore store(clock);
    auto right = [](const SmsCode& e) { return e.code == "123456"; };
    store.put_sms_code("1", {"123456", std::nullopt, 1300});
    EXPECT_EQ(store.check_sms_code("1", right, false), SmsCodeCheck::ok);
    EXPECT_EQ(store.check_sms_code("1", right, true), SmsCodeCheck::ok);
    EXPECT_EQ(store.check_sms_code("1", right, true), SmsCodeCheck::missing);
    store.put_sms_code("1", {"123456", std::nullopt, 1300});
    // Moves the clock from 1000 to 1300.5, half a second past the expiry. Even the right code is
    // then refused, and the check itself removes the entry without waiting for a clean-up.
    clock.advance(std::chrono::milliseconds(300500));
    EXPECT_EQ(store.check_sms_code("1", right, false), SmsCodeCheck::expired);
    EXPECT_FALSE(store.find_sms_code("1"));
}

TEST(CodeStore, ResetTokensAreFreshLowerHex) {
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        const std::string t = generate_reset_token();
        ASSERT_EQ(t.size(), 32u);
        EXPECT_EQ(t.find_first_not_of("0123456789abcdef"), std::string::npos);
        seen.insert(t);
    }
    // A set keeps equal strings once, so 100 entries mean that no token was repeated.
    EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
}  // namespace tv::data
