#include "common/file_names.hpp"

#include "common/fs.hpp"
#include "common/text.hpp"

namespace tv::names {

std::optional<std::string> extension_of(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return std::nullopt;
    return text::lower_ascii(name.substr(dot + 1));
}

bool allowed_file(std::string_view filename, std::span<const std::string_view> allowed) {
    auto ext = extension_of(filename);
    if (!ext) return false;
    for (auto a : allowed)
        if (*ext == a) return true;
    return false;
}

std::optional<std::filesystem::path> confined_path(const std::filesystem::path& base,
                                                   std::string_view relative) {
    if (relative.find('\0') != std::string_view::npos) return std::nullopt;
    if (!relative.empty() && relative.front() == '/') return std::nullopt;
    const auto root = fs::resolve(base);
    const auto target = fs::resolve(root / fs::from_utf8(relative));
    if (!fs::is_inside(root, target)) return std::nullopt;
    return target;
}

}  // namespace tv::names
