#include "accounts/user_names.hpp"

#include <array>

#include "common/text.hpp"

namespace tv::accounts {

bool is_windows_device_name(std::string_view name) {
    // Windows ignores an extension and trailing spaces after a device name.
    std::string stem(name.substr(0, name.find('.')));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    const std::string lowered = text::lower_ascii(stem);
    static constexpr std::array<std::string_view, 4> kPlain = {"con", "prn", "aux", "nul"};
    for (auto d : kPlain)
        if (lowered == d) return true;
    return lowered.size() == 4 && (lowered.starts_with("com") || lowered.starts_with("lpt")) &&
           lowered[3] >= '1' && lowered[3] <= '9';
}

bool is_reserved_username(std::string_view name) {
    const std::string lower = text::lower(name);
    return lower == "speech" || lower == "data" || lower == "uploads";
}

std::optional<std::string> new_username_refusal(std::string_view username, const Json& teachers) {
    if (is_windows_device_name(username) || is_reserved_username(username))
        return "该用户名是系统保留名称，请换一个";
    const std::string lower = text::lower(username);
    if (!teachers.is_array()) return std::nullopt;
    for (const Json& t : teachers) {
        const std::string existing = json::string_or(t, "username");
        if (existing == username) return "用户名已存在";
        if (text::lower(existing) == lower) return "用户名已存在（与已有账号只差大小写）";
    }
    return std::nullopt;
}

}  // namespace tv::accounts
