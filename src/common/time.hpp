#pragma once
// Local times in the formats the files and records use.
#include <chrono>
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
// RFC 7231 IMF-fixdate in GMT, e.g. "Sun, 06 Nov 1994 08:49:37 GMT".
std::string http_date(Clock::time_point t);
// Parses an IMF-fixdate; false when malformed.
bool parse_http_date(const std::string& s, Clock::time_point& out);

}  // namespace tv::timefmt
