/*
 * Turns record files, or records still in memory, into the CachedRecord form that listings hold.
 * Text from disk passes through read_at and then parse_record, which hands any JSON object to
 * make_record. A record just written skips the disk through record_as_written, which falls back on
 * make_record where text cannot simply be appended. Both ways fill the same fields, and nothing is
 * kept between calls.
 */
#include "data_platform/record_reading.hpp"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include "common/unique_fd.hpp"

namespace tv::data_platform {
namespace {

std::shared_ptr<const CachedRecord> make_record(const std::string& name, Json parsed_value) {
    auto* parsed = &parsed_value;
    auto record = std::make_shared<CachedRecord>();
    record->name = name;
    (*parsed)["_filename"] = name;
    record->json = json::dump(*parsed, -1);
    if (auto it = parsed->find("_server_timestamp"); it != parsed->end() && it->is_string())
        record->sort_key = it->get<std::string>();
    if (auto it = parsed->find("student_id"); it != parsed->end() && it->is_string()) {
        record->student_is_text = true;
        record->student_id = it->get<std::string>();
    }
    return record;
}

}  // namespace

std::int64_t ns_of(const timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

std::int64_t now_ns(const Clock& clock) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               clock.system_now().time_since_epoch())
        .count();
}

std::optional<std::string> read_at(int dirfd, const std::string& name) {
    const UniqueFd fd(::openat(dirfd, name.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::nullopt;
    std::string data;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        // A failure midway discards what was read so far, while an empty file gives an empty
        // string.
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        data.append(buf, static_cast<std::size_t>(n));
    }
    return data;
}

std::shared_ptr<const CachedRecord> parse_record(const std::string& name, const std::string& text) {
    auto parsed = json::try_parse(text);
    if (!parsed || !parsed->is_object()) return nullptr;
    return make_record(name, std::move(*parsed));
}

// make_record's result without the copy: the record's compact form with `_filename` added at
// the end.
std::shared_ptr<const CachedRecord> record_as_written(const std::string& name, const Json& record) {
    // Appending needs at least one member before the comma and no `_filename` yet, or the text
    // would be malformed or name the key twice. For example, {"a":1} loses its brace and becomes
    // {"a":1,"_filename":"x.json"}.
    if (!record.is_object() || record.empty() || record.contains("_filename"))
        return make_record(name, record);
    auto out = std::make_shared<CachedRecord>();
    out->name = name;
    out->json = json::dump(record, -1);
    out->json.pop_back();  // the closing brace
    out->json += ",\"_filename\":";
    out->json += json::dump(Json(name), -1);
    out->json += '}';
    if (auto it = record.find("_server_timestamp"); it != record.end() && it->is_string())
        out->sort_key = it->get<std::string>();
    if (auto it = record.find("student_id"); it != record.end() && it->is_string()) {
        out->student_is_text = true;
        out->student_id = it->get<std::string>();
    }
    return out;
}

// The fixed 128 makes even tiny records count, and note_written adds the same amount for a waiting
// one.
std::size_t weight(const CachedRecord& r) {
    return r.json.size() + r.sort_key.size() + r.student_id.size() + r.name.size() + 128;
}

}  // namespace tv::data_platform
