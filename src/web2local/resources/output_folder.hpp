#pragma once
// Every file the resource stages write goes through here, so none can land outside the
// conversion's output folder: a page that names "../student.json" or "/etc/x" must not
// reach the teacher's records.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tv::web2local {

class OutputFolder {
  public:
    explicit OutputFolder(std::filesystem::path root) : root_(std::move(root)) {}

    const std::filesystem::path& root() const { return root_; }

    // Why a relative path may not be written (empty text when it may): absolute paths,
    // ".." segments, drive letters and control characters are refused, and so is any path
    // that, with links followed, would leave the folder.
    std::string refusal(std::string_view relative) const;

    // Writes bytes at root/relative, making folders as needed. False with *error when
    // refused or when the write fails.
    bool write(std::string_view relative, std::string_view bytes, std::string* error) const;

    // The file at root/relative, when the path is acceptable and the file exists.
    std::optional<std::string> read(std::string_view relative) const;

  private:
    std::filesystem::path root_;
};

}  // namespace tv::web2local
