#include "common/file_names.hpp"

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

}  // namespace tv::names
