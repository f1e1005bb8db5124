/*
 * Checks that tv::UniqueFd closes the descriptor it holds when ownership ends, and not before, by
 * asking the kernel whether the raw number is still open after scope end, reset, move and release.
 */
#include "common/unique_fd.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace {

using tv::UniqueFd;

bool is_open(int fd) {
    // F_GETFD only reads the descriptor's flags, so it probes without changing anything, and it
    // fails on a closed number.
    return ::fcntl(fd, F_GETFD) != -1;
}

int fresh() {
    return ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

TEST(UniqueFd, ClosesOnScopeEndAndOnReset) {
    int raw = fresh();
    {
        UniqueFd fd(raw);
        EXPECT_TRUE(fd.valid());
        EXPECT_EQ(fd.get(), raw);
    }
    EXPECT_FALSE(is_open(raw));

    raw = fresh();
    UniqueFd fd(raw);
    // Opened while raw is still held, so the kernel gives a different number and the two checks
    // after the reset cannot be confused.
    const int other = fresh();
    fd.reset(other);
    EXPECT_FALSE(is_open(raw));
    EXPECT_TRUE(is_open(other));
    fd.reset();
    EXPECT_FALSE(is_open(other));
    EXPECT_FALSE(fd);
}

TEST(UniqueFd, MovesAndReleasesOwnership) {
    const int raw = fresh();
    UniqueFd a(raw);
    UniqueFd b(std::move(a));
    EXPECT_FALSE(a.valid());
    EXPECT_EQ(b.get(), raw);

    UniqueFd c;
    c = std::move(b);
    EXPECT_EQ(c.get(), raw);
    EXPECT_TRUE(is_open(raw));

    EXPECT_EQ(c.release(), raw);
    EXPECT_FALSE(c.valid());
    EXPECT_TRUE(is_open(raw));  // released: the caller owns it now
    ::close(raw);
}

TEST(UniqueFd, CloseReportsTheOutcome) {
    UniqueFd fd(fresh());
    EXPECT_EQ(fd.close(), 0);
    EXPECT_FALSE(fd.valid());
    EXPECT_EQ(fd.close(), EBADF);  // nothing held
}

}  // namespace
