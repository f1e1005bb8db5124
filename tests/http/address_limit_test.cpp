// Connections counted per client address.
#include "http/address_limit.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace tv::http {
namespace {

TEST(AddressLimit, EachAddressHasItsOwnAllowanceGivenBackOnClose) {
    AddressLimit limit(3);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(limit.try_open("10.0.0.5")) << i;
    EXPECT_FALSE(limit.try_open("10.0.0.5"));
    EXPECT_EQ(limit.open_count("10.0.0.5"), 3u) << "a refused connection is not counted";
    EXPECT_TRUE(limit.try_open("10.0.0.6"));

    limit.closed("10.0.0.5");
    EXPECT_TRUE(limit.try_open("10.0.0.5"));
    EXPECT_FALSE(limit.try_open("10.0.0.5"));

    // Closing what was never opened changes nothing.
    limit.closed("10.9.9.9");
    EXPECT_EQ(limit.open_count("10.9.9.9"), 0u);
    // Only one connection is open here, so four of these five closes are surplus; the count has to
    // stop at 0 instead of wrapping round.
    for (int i = 0; i < 5; ++i) limit.closed("10.0.0.6");
    EXPECT_EQ(limit.open_count("10.0.0.6"), 0u);
    EXPECT_TRUE(limit.try_open("10.0.0.6"));
}

TEST(AddressLimit, ConcurrentOpensNeverPassTheLimit) {
    AddressLimit limit(50);
    std::atomic<int> granted{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            // 8 threads x 100 tries make 800 attempts at 50 places, and none is given back, so
            // exactly 50 must succeed. If the check and the count were not one atomic step, more
            // could get through.
            for (int i = 0; i < 100; ++i)
                if (limit.try_open("192.168.0.9")) ++granted;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(granted.load(), 50);
    EXPECT_EQ(limit.open_count("192.168.0.9"), 50u);
}

}  // namespace
}  // namespace tv::http
