/*
 * Keeps an upload body in a file that has no name in the folder: create opens it, write appends
 * through the descriptor, and MappedFile::map then shows the bytes as one read-only range. The
 * mapping covers the size counted when map is called, so the writing has to be finished first. Two
 * helpers report the free disk space and empty the folder.
 */
#include "http/spool_file.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace tv::http {

std::unique_ptr<SpoolFile> SpoolFile::create(const std::filesystem::path& folder) {
    UniqueFd fd(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (!fd && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        // File systems without nameless files: a named one, unlinked at once.
        std::string name = (folder / "upload-XXXXXX").string();
        fd.reset(::mkostemp(name.data(), O_CLOEXEC));
        if (fd) ::unlink(name.c_str());
    }
    if (!fd) return nullptr;
    return std::make_unique<SpoolFile>(std::move(fd));
}

bool SpoolFile::write(const char* data, std::size_t len) {
    while (len > 0) {
        const ssize_t n = ::write(fd_.get(), data, len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        len -= static_cast<std::size_t>(n);
        // Counted chunk by chunk, so after a failed write the size still matches what the file
        // took.
        size_ += static_cast<std::uint64_t>(n);
    }
    return true;
}

std::shared_ptr<const MappedFile> MappedFile::map(const SpoolFile& file) {
    const std::size_t size = static_cast<std::size_t>(file.size());
    // mmap refuses a length of zero, so an empty body gets a null base, which the destructor knows
    // not to unmap.
    if (size == 0) return std::make_shared<const MappedFile>(nullptr, 0);
    // The mapping does not need the descriptor once it exists, so it may outlive the SpoolFile.
    void* base = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, file.fd(), 0);
    if (base == MAP_FAILED) return nullptr;
    // Parts are searched front to back once.
    ::madvise(base, size, MADV_SEQUENTIAL);
    return std::make_shared<const MappedFile>(base, size);
}

MappedFile::~MappedFile() {
    if (base_) ::munmap(base_, size_);
}

std::uint64_t free_bytes(const std::filesystem::path& folder) {
    struct statvfs st {};
    if (::statvfs(folder.c_str(), &st) != 0) return UINT64_MAX;
    // f_bavail counts units of f_frsize: 1000 blocks of 4096 bytes give 4096000.
    return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

void prepare_spool_folder(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    for (auto it = std::filesystem::directory_iterator(folder, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        std::error_code ignored;
        std::filesystem::remove_all(it->path(), ignored);
    }
}

}  // namespace tv::http
