#pragma once
// Writing a whole file so a reader sees the old content or the new, never a part: the data
// goes to a temporary file in the target's folder, is synced, then renamed over the target
// (or, in the no-replace mode, put there only when no file has that name yet).
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace tv::fs {

struct AtomicWriteOptions {
    // false: an existing target is kept and the write answers `exists`.
    bool replace = true;
    // Permission bits of a new file, before the umask; a replaced file keeps its own.
    mode_t mode = 0666;
    // A fixed temporary path, for a writer that serialises its saves itself and wants a
    // leftover from a crash overwritten rather than piling up. Empty: a fresh hidden name
    // beside the target (never ending in ".json", so folder scans skip it).
    std::filesystem::path temp{};
};

struct AtomicWriteResult {
    enum class Status { written, exists, failed };
    Status status = Status::failed;
    int error = 0;               // the errno of the failed step
    std::string step;            // "cannot write", ... (what failed)
    std::filesystem::path path;  // the file the failed step was about

    bool ok() const { return status == Status::written; }
    // "cannot write /x/.a.tmp-…: No space left on device"
    std::string text() const;
};

AtomicWriteResult write_atomic(const std::filesystem::path& target, std::string_view data,
                               const AtomicWriteOptions& options = {});

// Replaces path with data (see above); false with *error on failure.
bool write_file_atomic(const std::filesystem::path& path, std::string_view data,
                       std::string* error = nullptr);

// rename(2) that fails with EEXIST instead of replacing an existing destination.
// Returns 0 or the errno value.
int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Writes all of data, retrying short and interrupted writes; 0 or the errno value.
int write_all(int fd, std::string_view data);

}  // namespace tv::fs
