#pragma once
// Files that hold secrets (keys): readable and writable by their owner only from the moment
// they exist.
#include <filesystem>
#include <string>
#include <string_view>

namespace tv::fs {

// As write_file_atomic, but a new file is created with mode 0600.
bool write_secret_file_atomic(const std::filesystem::path& path, std::string_view data,
                              std::string* error = nullptr);

}  // namespace tv::fs
