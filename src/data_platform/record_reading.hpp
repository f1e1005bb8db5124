#pragma once
// Reading record files for the record cache: a file's text by name within its folder, the
// cached form of a record, what it weighs against the budget, and file times in nanoseconds.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/clock.hpp"
#include "common/json.hpp"
#include "data_platform/record_list.hpp"

namespace tv::data_platform {

// File times move in clock ticks, so a file rewritten in the same tick with the same size
// looks unchanged: files younger than this are read again at every scan.
inline constexpr std::int64_t kSettleNs = 20'000'000;

std::int64_t ns_of(const timespec& t);
// The clock's wall time, to compare with file times.
std::int64_t now_ns(const Clock& clock);

// The whole text of the file name inside the open folder dirfd; nullopt when unreadable.
std::optional<std::string> read_at(int dirfd, const std::string& name);
// The cached form of a record file's text; null when it is not a JSON object.
std::shared_ptr<const CachedRecord> parse_record(const std::string& name, const std::string& text);
// The cached form of a record as this process wrote it, without copying the record.
std::shared_ptr<const CachedRecord> record_as_written(const std::string& name, const Json& record);
// What a cached record counts against the budget.
std::size_t weight(const CachedRecord& r);

inline bool is_record_name(std::string_view name) {
    return name.size() >= 5 && name.substr(name.size() - 5) == ".json";
}

}  // namespace tv::data_platform
