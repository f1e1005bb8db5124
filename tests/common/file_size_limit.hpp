#pragma once
// Makes every write beyond a few bytes fail with EFBIG while it lives, as a full disk
// would; unlike a read-only folder it also refuses root. Restores the limit and SIGXFSZ.
#include <sys/resource.h>

#include <csignal>

namespace tv::testing {

class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        ok_ = ::getrlimit(RLIMIT_FSIZE, &saved_) == 0;
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = saved_;
        small.rlim_cur = bytes;
        ok_ = ok_ && ::setrlimit(RLIMIT_FSIZE, &small) == 0;
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, old_handler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    bool ok() const { return ok_; }

  private:
    struct rlimit saved_ {};
    void (*old_handler_)(int) = SIG_DFL;
    bool ok_ = false;
};

}  // namespace tv::testing
