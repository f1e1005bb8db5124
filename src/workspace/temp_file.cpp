#include "workspace/temp_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tv::workspace {

TempFile::TempFile(const std::filesystem::path& dir) : dir_(dir) {
    for (int attempt = 0; attempt < 8 && fd_ < 0; ++attempt) {
        path_ = dir / temporary_name();
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd_ < 0 && errno != EEXIST) break;
    }
    if (fd_ < 0) error_ = std::strerror(errno);
}

TempFile::~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!placed_ && !path_.empty()) ::unlink(path_.c_str());
}

bool TempFile::write(std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd_, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            error_ = std::strerror(errno);
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool TempFile::finish() {
    if (fd_ < 0) return false;
    const bool synced = ::fsync(fd_) == 0;
    const int err = errno;
    const bool closed = ::close(fd_) == 0;
    fd_ = -1;
    if (!synced || !closed) {
        error_ = std::strerror(synced ? errno : err);
        return false;
    }
    return true;
}

Placed TempFile::place_unique(std::string_view name) {
    if (!finish()) return {false, {}, error_};
    Placed placed = workspace::place_unique(
        dir_, name, [this](const std::filesystem::path& c) { return rename_no_replace(path_, c); });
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
