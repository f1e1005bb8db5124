/*
 * Opens regular files below a served folder and derives the validators an answer needs.
 * ServedRoot::open asks the calling thread's cache part first and falls back to open_uncached,
 * which looks the path up from a descriptor of the root. A freshly opened file enters the cache
 * only when its real path matches the requested one. The root descriptor, the prefix and the cache
 * parts are made on first use under lock_; that mutex is not recursive, so real_prefix has to call
 * root_fd before locking it.
 */
#include "http/open_file.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>

#include "common/fs.hpp"
#include "common/time.hpp"
#include "http/thread_slot.hpp"

namespace tv::http {
namespace {

// readlink writes no terminating NUL, so the string is built from the returned length. For a file
// already unlinked, Linux appends " (deleted)" to the link text, so the comparison in
// ServedRoot::open fails and the file is not kept.
std::string fd_path(int fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char buf[4096];
    const ssize_t n = ::readlink(link, buf, sizeof buf - 1);
    if (n <= 0) return {};
    return std::string(buf, static_cast<std::size_t>(n));
}

// -1 with errno ENOSYS when the kernel (or a sandbox) has no openat2.
int open_beneath(int dirfd, const char* relative) {
#ifdef SYS_openat2
    // The braces zero the whole struct: openat2 rejects a nonzero mode when no file is to be
    // created.
    open_how how{};
    how.flags = O_RDONLY | O_CLOEXEC | O_NOCTTY;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    return static_cast<int>(::syscall(SYS_openat2, dirfd, relative, &how, sizeof how));
#else
    (void)dirfd;
    (void)relative;
    errno = ENOSYS;
    return -1;
#endif
}

}  // namespace

OpenFile::OpenFile(UniqueFd fd, const struct stat& st) : fd_(std::move(fd)), st_(st) {
    // Seconds and nanoseconds are joined into one number, then written in hex with the size. An
    // mtime of 1 s and 5 ns with 255 bytes gives "3b9aca05-ff", quotes included.
    const auto mtime_ns = static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000000000ull +
                          static_cast<std::uint64_t>(st.st_mtim.tv_nsec);
    char buf[64];
    std::snprintf(buf, sizeof buf, "\"%llx-%llx\"", static_cast<unsigned long long>(mtime_ns),
                  static_cast<unsigned long long>(st.st_size));
    etag_ = buf;
    last_modified_ = timefmt::http_date(timefmt::EpochSeconds{st.st_mtim.tv_sec});
}

const std::string& OpenFile::real_path() const {
    std::call_once(real_once_, [this] { real_path_ = fd_path(fd_.get()); });
    return real_path_;
}

ServedRoot::ServedRoot(std::filesystem::path root) : root_(std::move(root)) {}

ServedRoot::ServedRoot(std::filesystem::path root, PathCacheOptions cache)
    : root_(std::move(root)), cache_options_(std::move(cache)) {
    // Each PathCache gets a copy of these options but shares this counter, which is how the parts
    // divide max_entries: 256 entries over 4 live parts leave 64 for each.
    if (!cache_options_->parts)
        cache_options_->parts = std::make_shared<std::atomic<std::size_t>>(0);
}

int ServedRoot::root_fd() const {
    std::lock_guard lock(lock_);
    if (!fd_) fd_.reset(::open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    return fd_.get();
}

std::string ServedRoot::real_prefix() const {
    const int fd = root_fd();
    std::lock_guard lock(lock_);
    if (!prefix_.empty()) return prefix_;
    std::string p = fd >= 0 ? fd_path(fd) : fs::resolve(root_).string();
    if (p.empty() || p.back() != '/') p.push_back('/');
    if (fd >= 0) prefix_ = p;
    return p;
}

std::size_t ServedRoot::kept_files() const {
    std::size_t n = 0;
    for (const auto& part : parts_)
        if (const PathCache* p = part.load(std::memory_order_acquire)) n += p->size();
    return n;
}

PathCache& ServedRoot::cache() const {
    // Threads numbered past the array share the last part: slot 12 becomes 7.
    const std::size_t slot = std::min(thread_slot(), kCacheSlots - 1);
    // The acquire load pairs with the release store below, so a thread that sees the pointer also
    // sees a fully built cache. The second test, under the lock, catches a part made by another
    // thread in between.
    if (PathCache* p = parts_[slot].load(std::memory_order_acquire)) return *p;
    std::lock_guard lock(lock_);
    if (!owned_parts_[slot]) {
        owned_parts_[slot] = std::make_unique<PathCache>(root_.string(), *cache_options_);
        parts_[slot].store(owned_parts_[slot].get(), std::memory_order_release);
    }
    return *owned_parts_[slot];
}

std::shared_ptr<OpenFile> ServedRoot::open(std::string_view relative) const {
    if (!cache_options_) return open_uncached(relative);
    PathCache& kept_files = cache();
    const auto now = kept_files.now();
    // Null means either no entry or one due for its recheck. Both lead to a fresh open, after
    // which store renews the old entry or replaces it.
    if (auto kept = kept_files.find(relative, now)) return kept;
    auto file = open_uncached(relative);
    if (!file) {
        kept_files.forget(relative);
        return nullptr;
    }
    // Only a file reached without links, "." or ".." is kept: then the folders its
    // request path names are the ones watched, and its real path is known for good.
    const std::string prefix = real_prefix();
    const std::string& real = file->real_path();
    // With prefix "/srv/www/" (9) and relative "a/b.css" (7), the real path must be exactly the 16
    // characters "/srv/www/a/b.css". A request for "a//b.css" is still served, but not kept.
    if (real.size() == prefix.size() + relative.size() && real.starts_with(prefix) &&
        std::string_view(real).substr(prefix.size()) == relative)
        return kept_files.store(relative, std::move(file), now);
    kept_files.forget(relative);
    return file;
}

std::shared_ptr<OpenFile> ServedRoot::open_uncached(std::string_view relative) const {
    // c_str() would end at the NUL, and a shorter name than the one requested would be opened.
    if (relative.find('\0') != std::string_view::npos) return nullptr;
    const std::string rel(relative.empty() ? "." : relative);
    UniqueFd fd;
    const int dirfd = root_fd();
    if (dirfd >= 0) fd.reset(open_beneath(dirfd, rel.c_str()));
    // Only a missing or forbidden openat2, or a root that could not be opened, leads to the path
    // walk. Other failures, such as ENOENT or the EXDEV for a path leaving the root, keep fd empty
    // and end in null.
    if (dirfd < 0 || (!fd && (errno == ENOSYS || errno == EPERM))) {
        // No confined lookup here: resolve the path ourselves and check it.
        if (!rel.empty() && rel.front() == '/') return nullptr;
        const auto base = fs::resolve(root_);
        const auto target = fs::resolve(base / fs::from_utf8(rel));
        if (!fs::is_inside(base, target)) return nullptr;
        fd.reset(::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    }
    if (!fd) return nullptr;
    struct stat st {};
    // Asking the descriptor rather than the path ties type, size and times to the file actually
    // opened. Folders are refused here, including the "." that an empty path turns into.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    return std::make_shared<OpenFile>(std::move(fd), st);
}

}  // namespace tv::http
