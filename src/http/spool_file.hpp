#pragma once
// Large upload bodies are written to a file while they arrive instead of being held in
// memory. The file has no name (or loses it at once), so nothing is left behind when the
// program ends, however it ends; the descriptor is all there is of it.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "common/unique_fd.hpp"

namespace tv::http {

class SpoolFile {
  public:
    // A fresh, nameless file in folder; nullptr (with errno set) when it cannot be made.
    static std::unique_ptr<SpoolFile> create(const std::filesystem::path& folder);
    explicit SpoolFile(UniqueFd fd) : fd_(std::move(fd)) {}
    SpoolFile(const SpoolFile&) = delete;
    SpoolFile& operator=(const SpoolFile&) = delete;

    // Appends bytes; false (errno set) when the disk takes them not all.
    bool write(const char* data, std::size_t len);
    std::uint64_t size() const { return size_; }
    int fd() const { return fd_.get(); }

  private:
    UniqueFd fd_;
    std::uint64_t size_ = 0;
};

// A spool file mapped read-only, so a request's body can be read as one range of bytes
// without holding it in memory.
class MappedFile {
  public:
    // Maps the whole file; nullptr when the mapping fails.
    static std::shared_ptr<const MappedFile> map(const SpoolFile& file);
    MappedFile(void* base, std::size_t size) : base_(base), size_(size) {}
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    std::string_view view() const { return {static_cast<const char*>(base_), size_}; }

  private:
    void* base_;
    std::size_t size_;
};

// Bytes free to an unprivileged writer on the file system holding folder; the largest
// value when that cannot be told.
std::uint64_t free_bytes(const std::filesystem::path& folder);

// Makes folder and removes whatever an earlier run left in it.
void prepare_spool_folder(const std::filesystem::path& folder);

}  // namespace tv::http
