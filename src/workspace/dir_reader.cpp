/*
 * Lists a folder and examines its entries through one directory handle, opened by the constructor
 * and closed with the object. If opening fails the handle stays null, and names(), stat() and
 * read() answer with an empty list or nullopt. names() runs the stream to its end without
 * rewinding it, so call it once per reader; the other two use only the descriptor and do not
 * depend on that position.
 */
#include "workspace/dir_reader.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/unique_fd.hpp"

namespace tv::workspace {

DirReader::DirReader(const std::filesystem::path& folder) : dir_(::opendir(folder.c_str())) {}

std::vector<DirName> DirReader::names() {
    std::vector<DirName> out;
    if (!dir_) return out;
    while (const dirent* e = ::readdir(dir_.get())) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        DirName n{e->d_name, e->d_type == DT_DIR, e->d_type == DT_LNK};
        // A link's entry type says nothing about its target, so stat has to tell whether it leads
        // to a folder. If that fails, as for a dangling link, is_dir stays false.
        if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) {
            struct stat st {};
            if (::fstatat(::dirfd(dir_.get()), e->d_name, &st, 0) == 0)
                n.is_dir = S_ISDIR(st.st_mode);
            if (e->d_type == DT_UNKNOWN &&
                ::fstatat(::dirfd(dir_.get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
                n.is_link = S_ISLNK(st.st_mode);
        }
        out.push_back(std::move(n));
    }
    return out;
}

std::optional<struct stat> DirReader::stat(const std::string& name) const {
    if (!dir_) return std::nullopt;
    struct stat st {};
    const int fd = ::dirfd(dir_.get());
    if (::fstatat(fd, name.c_str(), &st, 0) == 0) return st;
    if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return st;
    return std::nullopt;
}

std::optional<std::string> DirReader::read(const std::string& relative) const {
    if (!dir_) return std::nullopt;
    const UniqueFd file(::openat(::dirfd(dir_.get()), relative.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) return std::nullopt;
    std::string out;
    char buf[16384];
    for (;;) {
        const ssize_t n = ::read(file.get(), buf, sizeof buf);
        if (n == 0) return out;
        if (n < 0) {
            // A signal came before any byte was read, so trying again loses nothing.
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        out.append(buf, static_cast<std::size_t>(n));
    }
}

}  // namespace tv::workspace
