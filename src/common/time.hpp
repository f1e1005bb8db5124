#pragma once
// Local times in the formats the files and records use.
#include <chrono>
#include <cstdint>
#include <string>

namespace tv::timefmt {

using Clock = std::chrono::system_clock;

// "YYYY-MM-DDTHH:MM:SS.ffffff", local time; the fraction is left out when it is 0.
std::string iso_local(Clock::time_point t = Clock::now());
// "YYYYMMDD_HHMMSS"
std::string stamp(Clock::time_point t = Clock::now());
// "YYYYMMDDHHMMSS"
std::string compact(Clock::time_point t = Clock::now());
// "YYYYMMDD"
std::string date(Clock::time_point t = Clock::now());
// Whole seconds since 1970 (UTC). A Clock::time_point counts nanoseconds in 64 bits and ends in
// April 2262; dates people write (a key valid "until 9999-12-31", a far If-Modified-Since) go
// further, so parsed dates are compared as seconds or saturated into a time_point.
using EpochSeconds = std::int64_t;
EpochSeconds epoch_seconds(Clock::time_point t);
// The time_point of `secs`, saturated at the ends of what a time_point holds, so a date after
// 2262 still compares as later than any now.
Clock::time_point from_epoch_seconds(EpochSeconds secs);

// RFC 7231 IMF-fixdate in GMT, e.g. "Sun, 06 Nov 1994 08:49:37 GMT".
std::string http_date(Clock::time_point t);
std::string http_date(EpochSeconds secs);
// Parses an IMF-fixdate (years 0000-9999); false when malformed.
bool parse_http_date(const std::string& s, EpochSeconds& out);
// The same, saturated into a time_point (see from_epoch_seconds).
bool parse_http_date(const std::string& s, Clock::time_point& out);

}  // namespace tv::timefmt
