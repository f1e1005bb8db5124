#pragma once
// A file written under a temporary hidden name in its destination folder and put in place by
// a rename, so a reader never sees it half-written. Removed unless it was put in place.
#include <filesystem>
#include <string>
#include <string_view>

#include "common/unique_fd.hpp"
#include "workspace/unique_name.hpp"

namespace tv::workspace {

class TempFile {
  public:
    // Creates the file in dir; ok() tells whether that worked, error() why not.
    explicit TempFile(const std::filesystem::path& dir);
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    bool ok() const { return fd_.valid(); }
    const std::string& error() const { return error_; }

    // Appends bytes; false with error() on failure.
    bool write(std::string_view data);
    // Syncs and closes, then takes `name` in the folder, or its first free numbered form.
    Placed place_unique(std::string_view name);
    // Syncs and closes, then renames over `dest` (replacing a file there).
    bool replace(const std::filesystem::path& dest);

  private:
    bool finish();

    std::filesystem::path dir_;
    std::filesystem::path path_;
    UniqueFd fd_;
    bool placed_ = false;
    std::string error_;
};

}  // namespace tv::workspace
