/*
 * Converts between clock time points, whole epoch seconds and text. Formatting first splits a time
 * point into seconds and microseconds, then breaks the seconds down as local time for records and
 * file stamps, or as GMT for HTTP dates. Parsing goes the other way, from a fixed-width GMT date
 * to epoch seconds, and only then, if asked for, to a time point with its narrower range.
 */
#include "common/time.hpp"

#include <cstdio>
#include <cstring>
#include <ctime>

namespace tv::timefmt {
namespace {

using namespace std::chrono;

// Whole seconds (rounded down, also before 1970) and the microseconds within that second.
struct Split {
    std::time_t secs;
    long micros;
};

Split split(Clock::time_point t) {
    const auto us = duration_cast<microseconds>(t.time_since_epoch());
    // floor rather than duration_cast keeps micros within 0 to 999999 before 1970 too: 1 µs before
    // the epoch becomes second -1 with 999999 µs, not second 0 with -1.
    const auto s = floor<seconds>(us);
    return {static_cast<std::time_t>(s.count()), static_cast<long>((us - s).count())};
}

std::tm local(std::time_t secs) {
    // localtime_r fills the caller's own struct, so concurrent calls do not share a static buffer
    // as with localtime.
    std::tm tm{};
    localtime_r(&secs, &tm);
    return tm;
}

// Fixed English names: the process locale must not leak into protocol text.
constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
// Indexed by tm_mon, 0 to 11, when writing; parsing turns a name back into the same index.
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

std::string iso_local(Clock::time_point t) {
    const Split sp = split(t);
    const std::tm tm = local(sp.secs);
    char buf[64];
    int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900,
                          tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    // n is the length written so far, so the fraction starts on the terminating zero. It is padded
    // to six digits: 1500 µs prints as ".001500".
    if (sp.micros != 0) {
        std::snprintf(buf + n, sizeof buf - static_cast<std::size_t>(n), ".%06ld", sp.micros);
    }
    return buf;
}

std::string stamp(Clock::time_point t) {
    const std::tm tm = local(split(t).secs);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d_%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

std::string compact(Clock::time_point t) {
    const std::tm tm = local(split(t).secs);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

std::string date(Clock::time_point t) {
    const std::tm tm = local(split(t).secs);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    return buf;
}

EpochSeconds epoch_seconds(Clock::time_point t) {
    return split(t).secs;
}

Clock::time_point from_epoch_seconds(EpochSeconds secs) {
    // The limits are compared in seconds before converting, because turning a far date into the
    // clock's finer unit would overflow. Both limits are cut toward zero, so values equal to them
    // saturate as well.
    constexpr auto kMax = duration_cast<seconds>(Clock::duration::max()).count();
    constexpr auto kMin = duration_cast<seconds>(Clock::duration::min()).count();
    if (secs >= kMax) return Clock::time_point::max();
    if (secs <= kMin) return Clock::time_point::min();
    return Clock::time_point{} + duration_cast<Clock::duration>(seconds{secs});
}

std::string http_date(Clock::time_point t) {
    return http_date(split(t).secs);
}

std::string http_date(EpochSeconds epoch) {
    const std::time_t secs = static_cast<std::time_t>(epoch);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday],
                  tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                  tm.tm_sec);
    return buf;
}

bool parse_http_date(const std::string& s, EpochSeconds& out) {
    // "Sun, 06 Nov 1994 08:49:37 GMT": exactly 29 characters.
    if (s.size() != 29) return false;
    // Reads s[pos] to s[pos + n - 1] without a bounds check; the length test above has to come
    // first.
    auto digits = [&s](std::size_t pos, std::size_t n, int& v) {
        v = 0;
        for (std::size_t i = pos; i < pos + n; ++i) {
            if (s[i] < '0' || s[i] > '9') return false;
            v = v * 10 + (s[i] - '0');
        }
        return true;
    };
    int wday = -1;
    for (int i = 0; i < 7; ++i) {
        if (s.compare(0, 3, kDays[i]) == 0) wday = i;
    }
    int mon = -1;
    for (int i = 0; i < 12; ++i) {
        if (s.compare(8, 3, kMonths[i]) == 0) mon = i;
    }
    if (wday < 0 || mon < 0) return false;
    if (s.compare(3, 2, ", ") != 0 || s[7] != ' ' || s[11] != ' ' || s[16] != ' ' || s[19] != ':' ||
        s[22] != ':' || s.compare(25, 4, " GMT") != 0) {
        return false;
    }
    int day = 0, year = 0, hour = 0, min = 0, sec = 0;
    if (!digits(5, 2, day) || !digits(12, 4, year) || !digits(17, 2, hour) || !digits(20, 2, min) ||
        !digits(23, 2, sec)) {
        return false;
    }
    // Second 60 is let through for leap seconds. Negative values cannot occur, since digits()
    // accepts no sign.
    if (day < 1 || day > 31 || hour > 23 || min > 59 || sec > 60) return false;
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = mon;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = min;
    // Seconds are added afterwards so a leap second does not trip the calendar check below.
    const std::time_t secs = timegm(&tm);
    // timegm normalises "31 Feb" into March: such a date is not a real one.
    if (tm.tm_mday != day || tm.tm_mon != mon) return false;
    // out is written only on success. Adding the seconds here turns 23:59:60 on 31 Dec 2016 into
    // 00:00:00 on 1 Jan 2017.
    out = static_cast<EpochSeconds>(secs) + sec;
    return true;
}

bool parse_http_date(const std::string& s, Clock::time_point& out) {
    EpochSeconds secs = 0;
    if (!parse_http_date(s, secs)) return false;
    // Goes through the saturating conversion, so the year 9999 gives the latest time point instead
    // of overflowing.
    out = from_epoch_seconds(secs);
    return true;
}

}  // namespace tv::timefmt
