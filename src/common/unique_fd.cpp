#include "common/unique_fd.hpp"

#include <unistd.h>

#include <cerrno>

namespace tv {

void UniqueFd::reset(int fd) noexcept {
    const int old = std::exchange(fd_, fd);
    // Not retried on EINTR: on Linux the descriptor is gone whatever close answers.
    if (old >= 0 && old != fd) ::close(old);
}

int UniqueFd::close() noexcept {
    const int fd = release();
    if (fd < 0) return EBADF;
    return ::close(fd) == 0 ? 0 : errno;
}

}  // namespace tv
