#pragma once
// Writing a ZIP archive of files from disk: DEFLATE, "/" between folders, UTF-8 names with
// the language-encoding flag (ASCII names stored as they are), each entry with its file's
// modification time. Contents are read from disk while the archive is written, one file at a
// time, never held whole in memory.
#include <filesystem>
#include <string>

#include "workspace/zip_handles.hpp"

namespace tv::workspace {

class ZipWriter {
  public:
    // Creates the archive file (which must not exist yet).
    explicit ZipWriter(const std::filesystem::path& archive);
    bool ok() const { return zip_ != nullptr; }
    const std::string& error() const { return error_; }

    // Adds a file under entry_name; a name already in the archive gets the "_1", "_2", ...
    // form, since an archive cannot hold two entries of one name. False with error().
    bool add_file(const std::filesystem::path& file, const std::string& entry_name);
    // Writes everything out. False with error().
    bool finish();

  private:
    std::filesystem::path path_;
    ZipArchive zip_;
    std::size_t entries_ = 0;
    std::string error_;
};

}  // namespace tv::workspace
