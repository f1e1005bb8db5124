/*
 * Writes a file under a temporary name and renames it into place. The constructor opens it,
 * write() appends, and then either place_unique() or replace() ends the work; both go through
 * finish() first, so nothing can be written afterwards.
 */
#include "workspace/temp_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/atomic_write.hpp"

namespace tv::workspace {

TempFile::TempFile(const std::filesystem::path& dir) : dir_(dir) {
    for (int attempt = 0; attempt < 8 && !fd_; ++attempt) {
        path_ = dir / temporary_name();
        // O_EXCL refuses a name that exists, so another writer's file is not opened; only that
        // clash (EEXIST) is worth another random name.
        fd_.reset(::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        if (!fd_ && errno != EEXIST) break;
    }
    if (!fd_) error_ = std::strerror(errno);
}

TempFile::~TempFile() {
    fd_.reset();
    if (!placed_ && !path_.empty()) ::unlink(path_.c_str());
}

bool TempFile::write(std::string_view data) {
    if (const int err = fs::write_all(fd_.get(), data); err != 0) {
        error_ = std::strerror(err);
        return false;
    }
    return true;
}

bool TempFile::finish() {
    // The error recorded earlier, such as a failed open, is kept for the caller.
    if (!fd_) return false;
    // Synced before the rename, so the final name does not appear ahead of the content on disk.
    const int synced = ::fsync(fd_.get()) == 0 ? 0 : errno;
    const int closed = fd_.close();
    if (synced != 0 || closed != 0) {
        error_ = std::strerror(synced != 0 ? synced : closed);
        return false;
    }
    return true;
}

Placed TempFile::place_unique(std::string_view name) {
    if (!finish()) return {false, {}, error_};
    Placed placed = workspace::place_unique(dir_, name, [this](const std::filesystem::path& c) {
        return fs::rename_no_replace(path_, c);
    });
    placed_ = placed.ok;
    if (!placed.ok) error_ = placed.error;
    return placed;
}

bool TempFile::replace(const std::filesystem::path& dest) {
    if (!finish()) return false;
    if (::rename(path_.c_str(), dest.c_str()) != 0) {
        error_ = std::strerror(errno);
        return false;
    }
    placed_ = true;
    return true;
}

}  // namespace tv::workspace
