#include "common/fs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <system_error>

#include "common/atomic_write.hpp"
#include "common/crypto.hpp"
#include "common/unique_fd.hpp"

namespace tv::fs {
namespace {

std::string errno_text(const std::string& what, const stdfs::path& p) {
    return what + " " + p.string() + ": " + std::strerror(errno);
}

void set_error(std::string* error, std::string text) {
    if (error) *error = std::move(text);
}

}  // namespace

std::optional<std::string> read_file(const stdfs::path& path, std::string* error) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        set_error(error, errno_text("cannot open", path));
        return std::nullopt;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) == 0 && S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        set_error(error, errno_text("cannot read", path));
        return std::nullopt;
    }
    std::string out;
    if (st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            set_error(error, errno_text("cannot read", path));
            return std::nullopt;
        }
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

namespace {

// Links the written file under the first free name make_name() gives: link never replaces.
// source is a path, or for an unnamed file its /proc/self/fd entry (followed by linkat).
// 0 when linked; EEXIST when no name drawn was free; else the errno, with *failure set.
int link_new_name(const stdfs::path& dir, const std::function<std::string()>& make_name,
                  const char* source, bool follow, std::string* name, std::string* failure) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::string candidate = make_name();
        const stdfs::path target = dir / from_utf8(candidate);
        if (::linkat(AT_FDCWD, source, AT_FDCWD, target.c_str(), follow ? AT_SYMLINK_FOLLOW : 0) ==
            0) {
            if (name) *name = std::move(candidate);
            return 0;
        }
        if (errno != EEXIST) {
            const int err = errno;
            *failure = errno_text("cannot create", target);
            return err;
        }
    }
    *failure = "no free name in " + dir.string();
    return EEXIST;
}

std::string write_data(UniqueFd& fd, std::string_view data, const stdfs::path& shown,
                       struct ::stat* written) {
    if (write_all(fd.get(), data) != 0) return errno_text("cannot write", shown);
    if (written && ::fstat(fd.get(), written) != 0) return errno_text("cannot stat", shown);
    return {};
}

}  // namespace

bool create_file_exclusive_named(const stdfs::path& dir,
                                 const std::function<std::string()>& make_name,
                                 std::string_view data, std::string* name, std::string* error,
                                 struct ::stat* written) {
    stdfs::path tmp;
    int raw = -1;
    for (int attempt = 0; attempt < 16 && raw < 0; ++attempt) {
        tmp = dir / (".upload.tmp-" + crypto::hex(crypto::random_bytes(8)));
        raw = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (raw < 0 && errno != EEXIST) break;
    }
    UniqueFd fd(raw);
    if (!fd.valid()) {
        set_error(error, errno_text("cannot create temporary file in", dir));
        return false;
    }
    std::string failure = write_data(fd, data, tmp, written);
    if (failure.empty() && fd.close() != 0) failure = errno_text("cannot close", tmp);
    if (failure.empty()) link_new_name(dir, make_name, tmp.c_str(), false, name, &failure);
    ::unlink(tmp.c_str());
    if (!failure.empty()) {
        set_error(error, std::move(failure));
        return false;
    }
    return true;
}

bool create_file_exclusive(const stdfs::path& dir, const std::function<std::string()>& make_name,
                           std::string_view data, std::string* name, std::string* error,
                           struct ::stat* written) {
    // An unnamed file needs no name of its own and no removal afterwards, and nobody
    // watching the folder sees it before it is complete. It is linked through /proc; where
    // either is missing, a temporary name is used instead.
    static const bool proc_fd = ::access("/proc/self/fd", F_OK) == 0;
    if (proc_fd) {
        UniqueFd fd(::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644));
        if (fd.valid()) {
            const std::string proc = "/proc/self/fd/" + std::to_string(fd.get());
            std::string failure = write_data(fd, data, dir, written);
            if (!failure.empty()) {
                set_error(error, std::move(failure));
                return false;
            }
            // A system that refuses the link through /proc (a hardened /proc, say) gets the
            // named temporary file below instead of a lost write.
            const int linked = link_new_name(dir, make_name, proc.c_str(), true, name, &failure);
            if (linked == 0) return true;
            if (linked == EEXIST) {
                set_error(error, std::move(failure));
                return false;
            }
        } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            // Only a file system without unnamed files falls back; other errors are real.
            set_error(error, errno_text("cannot create temporary file in", dir));
            return false;
        }
    }
    return create_file_exclusive_named(dir, make_name, data, name, error, written);
}

bool copy_file_keep_time(const stdfs::path& from, const stdfs::path& to, std::string* error) {
    std::error_code ec;
    const auto mtime = stdfs::last_write_time(from, ec);
    if (!ec) stdfs::copy_file(from, to, stdfs::copy_options::overwrite_existing, ec);
    if (!ec) stdfs::last_write_time(to, mtime, ec);
    if (ec) {
        set_error(error,
                  "cannot copy " + from.string() + " to " + to.string() + ": " + ec.message());
        return false;
    }
    return true;
}

stdfs::path resolve(const stdfs::path& p) {
    // Walks component by component like a kernel lookup would, so a ".." after a missing
    // folder still lands on a real entry whose links are then followed. (weakly_canonical
    // keeps such a tail lexically and would leave a link in it unresolved.)
    std::error_code ec;
    stdfs::path abs = p.is_absolute() ? p : stdfs::current_path(ec) / p;
    const stdfs::path rest = abs.relative_path();
    std::deque<stdfs::path> pending(rest.begin(), rest.end());
    stdfs::path out = abs.root_path();
    int links = 0;
    while (!pending.empty()) {
        stdfs::path part = std::move(pending.front());
        pending.pop_front();
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            out = out.parent_path();
            continue;
        }
        stdfs::path next = out / part;
        const auto status = stdfs::symlink_status(next, ec);
        if (ec || !stdfs::is_symlink(status) || links >= 40) {
            out = std::move(next);  // missing entries and link loops stay as written
            continue;
        }
        ++links;
        const stdfs::path target = stdfs::read_symlink(next, ec);
        if (ec) {
            out = std::move(next);
            continue;
        }
        if (target.is_absolute()) out = target.root_path();
        const stdfs::path rel = target.relative_path();
        pending.insert(pending.begin(), rel.begin(), rel.end());
    }
    return out;
}

bool is_inside(const stdfs::path& base, const stdfs::path& child) {
    const stdfs::path b = resolve(base);
    const stdfs::path c = resolve(child);
    auto ci = c.begin();
    for (const auto& part : b) {
        if (part.empty()) continue;  // a trailing separator on the base
        if (ci == c.end() || *ci != part) return false;
        ++ci;
    }
    return true;
}

std::string public_reason(const std::exception& e) {
    if (const auto* f = dynamic_cast<const stdfs::filesystem_error*>(&e))
        return f->code().message();
    const std::string_view what = e.what();
    for (std::size_t at = what.find('/'); at != std::string_view::npos;
         at = what.find('/', at + 1)) {
        // A "/" that starts a word starts an absolute path.
        if (at == 0 || std::string_view(" \t\"'(").find(what[at - 1]) != std::string_view::npos)
            return "内部错误";
    }
    return std::string(what);
}

bool is_plain_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    // NUL would cut the name short at the system call.
    return name.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

std::string to_utf8(const stdfs::path& p) {
    return p.string();
}

stdfs::path from_utf8(std::string_view s) {
    return stdfs::path(std::string(s));
}

}  // namespace tv::fs
