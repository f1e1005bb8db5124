#pragma once
// The one owner of a POSIX file descriptor: move-only, closed when the owner goes away, so no
// early return leaks a file, pipe or socket.
#include <utility>

namespace tv {

class UniqueFd {
  public:
    UniqueFd() noexcept = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const noexcept { return fd_; }
    bool valid() const noexcept { return fd_ >= 0; }
    explicit operator bool() const noexcept { return valid(); }

    // Gives the descriptor up without closing it.
    int release() noexcept { return std::exchange(fd_, -1); }
    // Closes the descriptor held (if any) and takes fd.
    void reset(int fd = -1) noexcept;
    // Closes now and says how that went (0 or the errno): closing can report a delayed write
    // error, which a writer must not ignore. Holds nothing afterwards either way.
    int close() noexcept;

  private:
    int fd_ = -1;
};

}  // namespace tv
