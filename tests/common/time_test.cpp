/*
 * Checks the tv::timefmt functions in two groups. The local forms are compared with fixed texts,
 * which works in different time zones because local_time builds the time from local fields. The
 * HTTP date forms are in GMT and are checked both ways, formatting and parsing, against known
 * epoch seconds. Parsing returns a bool and writes its result through an out parameter, either a
 * time_point or plain seconds.
 */
#include "common/time.hpp"

#include <gtest/gtest.h>

#include <ctime>

namespace {

using namespace std::chrono;
using tv::timefmt::Clock;

// 2024-03-05 07:08:09 in the local zone of the test run, plus some microseconds.
Clock::time_point local_time(long micros) {
    std::tm tm{};
    tm.tm_year = 2024 - 1900;
    // Months count from 0, so 2 is March; tm_year above counts from 1900.
    tm.tm_mon = 2;
    tm.tm_mday = 5;
    tm.tm_hour = 7;
    tm.tm_min = 8;
    tm.tm_sec = 9;
    // -1 lets mktime work out whether summer time applies; a fixed value could shift the hour in
    // some zones.
    tm.tm_isdst = -1;
    return Clock::from_time_t(std::mktime(&tm)) + microseconds(micros);
}

TEST(TimeFormat, IsoLocalShowsMicrosecondsUnlessZero) {
    struct Case {
        long micros;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {0, "2024-03-05T07:08:09"},
        {123456, "2024-03-05T07:08:09.123456"},
        {5, "2024-03-05T07:08:09.000005"},
        {999999, "2024-03-05T07:08:09.999999"},
    };
    for (const auto& c : cases) EXPECT_EQ(tv::timefmt::iso_local(local_time(c.micros)), c.expected);
    // Below a microsecond does not count as a fraction.
    EXPECT_EQ(tv::timefmt::iso_local(local_time(0) + nanoseconds(700)), "2024-03-05T07:08:09");
}

TEST(TimeFormat, CompactForms) {
    const auto t = local_time(250000);
    EXPECT_EQ(tv::timefmt::stamp(t), "20240305_070809");
    EXPECT_EQ(tv::timefmt::compact(t), "20240305070809");
    EXPECT_EQ(tv::timefmt::date(t), "20240305");
}

TEST(TimeHttpDate, RoundTrip) {
    const auto t = Clock::from_time_t(784111777);
    EXPECT_EQ(tv::timefmt::http_date(t), "Sun, 06 Nov 1994 08:49:37 GMT");
    // A fraction of a second is dropped; the header has whole seconds.
    EXPECT_EQ(tv::timefmt::http_date(t + milliseconds(999)), "Sun, 06 Nov 1994 08:49:37 GMT");

    Clock::time_point back;
    ASSERT_TRUE(tv::timefmt::parse_http_date("Sun, 06 Nov 1994 08:49:37 GMT", back));
    EXPECT_EQ(back, t);

    // Cut to whole seconds first, since the header text drops the fraction and back could not
    // equal now otherwise.
    const auto now = floor<seconds>(Clock::now());
    ASSERT_TRUE(tv::timefmt::parse_http_date(tv::timefmt::http_date(now), back));
    EXPECT_EQ(back, now);
}

// A time_point counts nanoseconds in 64 bits and ends in April 2262; dates up to 9999 still
// parse, format and compare in the right order.
TEST(TimeHttpDate, DatesAfter2262KeepTheirOrder) {
    struct Case {
        const char* text;
        tv::timefmt::EpochSeconds secs;
    };
    const std::vector<Case> cases = {
        {"Wed, 01 Jan 2262 00:00:00 GMT", 9214646400},
        {"Thu, 01 Jan 2263 00:00:00 GMT", 9246182400},
        {"Tue, 31 Dec 2999 23:59:59 GMT", 32503679999},
        {"Fri, 31 Dec 9999 23:59:59 GMT", 253402300799},
    };
    for (const auto& c : cases) {
        tv::timefmt::EpochSeconds secs = 0;
        ASSERT_TRUE(tv::timefmt::parse_http_date(c.text, secs)) << c.text;
        EXPECT_EQ(secs, c.secs) << c.text;
        EXPECT_EQ(tv::timefmt::http_date(secs), c.text);
        Clock::time_point t;
        // Dates past April 2262 do not fit a time_point, yet parsing must still succeed and give a
        // value later than now. A wrapped nanosecond count could land in the past.
        ASSERT_TRUE(tv::timefmt::parse_http_date(c.text, t)) << c.text;
        EXPECT_GT(t, Clock::now()) << c.text;
    }
    // Seconds outside the range of a time_point are clamped to its max or min, while 784111777
    // below converts exactly.
    EXPECT_EQ(tv::timefmt::from_epoch_seconds(253402300799), Clock::time_point::max());
    EXPECT_EQ(tv::timefmt::from_epoch_seconds(-253402300799), Clock::time_point::min());
    EXPECT_EQ(tv::timefmt::from_epoch_seconds(784111777), Clock::from_time_t(784111777));
}

TEST(TimeHttpDate, RejectsMalformed) {
    // The older RFC 850 and asctime forms are refused along with the damaged ones. "31 Feb" has
    // the right shape but is no real date, and the last row shows that a trailing space is not
    // ignored.
    const std::vector<std::string> bad = {
        "",
        "Sun, 06 Nov 1994 08:49:37 UTC",
        "Sun, 6 Nov 1994 08:49:37 GMT",
        "Sunday, 06-Nov-94 08:49:37 GMT",
        "Sun Nov  6 08:49:37 1994",
        "Sun, 06 Foo 1994 08:49:37 GMT",
        "Xyz, 06 Nov 1994 08:49:37 GMT",
        "Sun, 31 Feb 1994 08:49:37 GMT",
        "Sun, 06 Nov 1994 24:49:37 GMT",
        "Sun, 06 Nov 1994 08:60:37 GMT",
        "Sun, 06 Nov 19x4 08:49:37 GMT",
        "Sun, 06 Nov 1994 08:49:37 GMT ",
    };
    for (const auto& s : bad) {
        Clock::time_point out{};
        EXPECT_FALSE(tv::timefmt::parse_http_date(s, out)) << s;
    }
}

}  // namespace
