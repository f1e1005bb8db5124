#pragma once
// Reading a reference file as UTF-8 text, the way a text-mode read sees it: "\r\n" and "\r"
// become "\n". The bytes are checked as they are read, so a large binary file fails at its
// first bad byte instead of being loaded whole.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace tv::ai_services {

struct TextFile {
    bool ok = false;
    std::string text;       // at most max_chars characters when a limit was given
    std::size_t chars = 0;  // characters of the whole file
    std::string error;      // why it could not be read
};

TextFile read_text_file(const std::filesystem::path& path,
                        std::optional<std::size_t> max_chars = std::nullopt);

}  // namespace tv::ai_services
