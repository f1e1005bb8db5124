/*
 * Puts a whole file in place in one step. write_atomic has open_temp create a temporary file,
 * fills, syncs and closes it, gives it the target's name and last syncs the folder. A guard object
 * unlinks the temporary file on every return before the rename succeeds. Failures travel as a
 * result holding the errno, the step and the path, which the two bool wrappers turn into text.
 */
#include "common/atomic_write.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/crypto.hpp"
#include "common/secret_file.hpp"
#include "common/unique_fd.hpp"

namespace tv::fs {
namespace {

namespace stdfs = std::filesystem;

AtomicWriteResult failed(int err, std::string step, stdfs::path path) {
    return {AtomicWriteResult::Status::failed, err, std::move(step), std::move(path)};
}

// Removes the temporary file unless it was put in place.
class TempRemoval {
  public:
    // Keeps a reference, not a copy, so the path must outlive the guard; write_atomic declares tmp
    // first for that reason.
    explicit TempRemoval(const stdfs::path& path) : path_(path) {}
    ~TempRemoval() {
        if (armed_) ::unlink(path_.c_str());
    }
    TempRemoval(const TempRemoval&) = delete;
    TempRemoval& operator=(const TempRemoval&) = delete;
    void disarm() { armed_ = false; }

  private:
    const stdfs::path& path_;
    bool armed_ = true;
};

UniqueFd open_temp(const stdfs::path& target, const AtomicWriteOptions& options, stdfs::path& tmp) {
    if (!options.temp.empty()) {
        tmp = options.temp;
        // O_TRUNC without O_EXCL lets a leftover under this fixed name be emptied and reused.
        return UniqueFd(
            ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, options.mode));
    }
    const stdfs::path dir = target.has_parent_path() ? target.parent_path() : stdfs::path(".");
    const std::string name = target.filename().string();
    UniqueFd fd;
    // Only a name clash is worth another try; an error such as a missing folder would come back
    // each time, so the loop stops with errno telling why.
    for (int attempt = 0; attempt < 16 && !fd; ++attempt) {
        // Six random bytes become 12 hex digits, so "a.json" gets ".a.json.tmp-" plus 12 digits.
        // It must be in the target's folder because rename cannot cross file systems.
        tmp = dir / ("." + name + ".tmp-" + crypto::hex(crypto::random_bytes(6)));
        fd.reset(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, options.mode));
        if (!fd && errno != EEXIST) break;
    }
    return fd;
}

// Makes the rename itself durable; a folder that cannot be synced does not undo the write.
void sync_folder_of(const stdfs::path& target) {
    // A bare name such as "a.json" has an empty parent path, which cannot be opened, so "." stands
    // for it.
    const stdfs::path dir = target.has_parent_path() ? target.parent_path() : stdfs::path(".");
    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd) ::fsync(fd.get());
}

}  // namespace

std::string AtomicWriteResult::text() const {
    if (status == Status::written) return {};
    if (status == Status::exists) return "already exists: " + path.string();
    return step + " " + path.string() + ": " + std::strerror(error);
}

int write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        // A write may take only part of the data: if 4 of 10 bytes went out, the next round starts
        // at the fifth.
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

AtomicWriteResult write_atomic(const stdfs::path& target, std::string_view data,
                               const AtomicWriteOptions& options) {
    stdfs::path tmp;
    UniqueFd fd = open_temp(target, options, tmp);
    if (!fd) {
        // Saved at once, since building the result's strings may change errno. No guard exists
        // yet, as there is no file to remove.
        const int err = errno;
        return failed(err, "cannot create temporary file for", options.temp.empty() ? target : tmp);
    }
    TempRemoval removal(tmp);
    // Replacing a file keeps its permission bits, as rewriting it in place would.
    struct stat st {};
    // The mask drops the file type bits: st_mode 0100640 gives 0640. Unlike the mode passed to
    // open, fchmod is not cut by the umask.
    if (::stat(target.c_str(), &st) == 0) ::fchmod(fd.get(), st.st_mode & 07777);

    if (const int err = write_all(fd.get(), data); err != 0)
        return failed(err, "cannot write", tmp);
    // Must come before the rename, or a crash could leave the new name pointing at data that never
    // reached the disk.
    if (::fsync(fd.get()) != 0) {
        const int err = errno;
        return failed(err, "cannot sync", tmp);
    }
    // Closed by hand rather than by the destructor, so that an error reported at close still stops
    // the rename.
    if (const int err = fd.close(); err != 0) return failed(err, "cannot close", tmp);

    if (options.replace) {
        if (::rename(tmp.c_str(), target.c_str()) != 0) {
            const int err = errno;
            return failed(err, "cannot replace", target);
        }
    } else if (const int err = rename_no_replace(tmp, target); err == EEXIST) {
        // The guard is still armed here, so the unused temporary file goes and the target stays
        // untouched.
        return {AtomicWriteResult::Status::exists, EEXIST, {}, target};
    } else if (err != 0) {
        return failed(err, "cannot create", target);
    }
    // The temporary name is gone after the rename; unlinking it now could only hit a file that
    // someone else made under that name.
    removal.disarm();
    sync_folder_of(target);
    return {AtomicWriteResult::Status::written, 0, {}, {}};
}

bool write_file_atomic(const stdfs::path& path, std::string_view data, std::string* error) {
    const AtomicWriteResult result = write_atomic(path, data);
    if (!result.ok() && error) *error = result.text();
    return result.ok();
}

bool write_secret_file_atomic(const stdfs::path& path, std::string_view data, std::string* error) {
    const AtomicWriteResult result = write_atomic(path, data, {.mode = 0600});
    if (!result.ok() && error) *error = result.text();
    return result.ok();
}

int rename_no_replace(const stdfs::path& from, const stdfs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    const int err = errno;
    // These two errors mean that the flag or the call is not supported; anything else, EEXIST
    // included, is the final answer.
    if (err != EINVAL && err != ENOSYS) return err;
    // A file system without the flag: a hard link is just as exclusive for files.
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return 0;
    }
    if (errno == EEXIST) return EEXIST;
    // Folders cannot be linked; check, then rename (a narrow race remains here only).
    if (::access(to.c_str(), F_OK) == 0) return EEXIST;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

}  // namespace tv::fs
