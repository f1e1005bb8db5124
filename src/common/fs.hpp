#pragma once
// File helpers: whole-file read, exclusive creation, copies keeping times, confinement.
// (The atomic whole-file write is in atomic_write.hpp, included here for its many users.)
#include <sys/stat.h>
#include <filesystem>

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/atomic_write.hpp"

namespace tv::fs {

namespace stdfs = std::filesystem;

// Whole-file read; nullopt (and *error) on failure.
std::optional<std::string> read_file(const stdfs::path& path, std::string* error = nullptr);
// Writes data to a new file in dir whose name make_name() gives. The content goes to an
// unnamed file (or, where the file system has none, a temporary name) and is then linked
// under the final name, which fails rather than replace an existing file: a new name is
// drawn then (up to 16 tries). So a reader never
// meets a partial file and two writers never share a name. No fsync: many small files
// per second are the use. The chosen name goes to *name, the file's fstat to *written.
bool create_file_exclusive(const stdfs::path& dir, const std::function<std::string()>& make_name,
                           std::string_view data, std::string* name, std::string* error = nullptr,
                           struct ::stat* written = nullptr);
// The same through a named temporary file (".upload.tmp-…"), for file systems without
// unnamed files; create_file_exclusive falls back to it by itself.
bool create_file_exclusive_named(const stdfs::path& dir,
                                 const std::function<std::string()>& make_name,
                                 std::string_view data, std::string* name,
                                 std::string* error = nullptr, struct ::stat* written = nullptr);
// Copies a file keeping its modification time; false with *error on failure.
bool copy_file_keep_time(const stdfs::path& from, const stdfs::path& to,
                         std::string* error = nullptr);
// Absolute, symbolic links followed, "." and ".." collapsed (the missing tail kept lexically).
stdfs::path resolve(const stdfs::path& p);
// True when child is base or lies below it, compared segment by segment on resolved paths.
bool is_inside(const stdfs::path& base, const stdfs::path& child);
// A plain folder name: not empty, not "." or "..", no '/', '\' or ':'.
bool is_plain_name(std::string_view name);
// What a client may be told about a failure: a file system error by its reason alone, any
// other failure by its text unless that holds an absolute path ("/..."), which then gives
// way to a plain "内部错误". The full text belongs in the log, never in an answer.
std::string public_reason(const std::exception& e);
// UTF-8 text of a path.
std::string to_utf8(const stdfs::path& p);
stdfs::path from_utf8(std::string_view s);

}  // namespace tv::fs
