/*
 * Decides whether a new account may take a user name, checking reserved names, then folder safety,
 * then clashes with existing teachers.
 */
#include "accounts/user_names.hpp"

#include "common/file_names.hpp"
#include "common/text.hpp"

namespace tv::accounts {

bool is_reserved_username(std::string_view name) {
    const std::string lower = text::lower(name);
    return lower == "speech" || lower == "data" || lower == "uploads";
}

std::optional<std::string> new_username_refusal(std::string_view username, const Json& teachers) {
    if (names::is_device_name(username) || is_reserved_username(username))
        return "该用户名是系统保留名称，请换一个";
    // The name becomes the teacher's folders.
    if (!names::is_safe_teacher_name(username)) return "无效的教师用户名";
    const std::string lower = text::lower(username);
    // Without a teacher array there is nothing to clash with, so the name is accepted.
    if (!teachers.is_array()) return std::nullopt;
    for (const Json& t : teachers) {
        const std::string existing = json::string_or(t, "username");
        // The exact match is tested first so that "Li" beside "Li" gets the plain message, and
        // "li" beside "Li" the one about letter case.
        if (existing == username) return "用户名已存在";
        if (text::lower(existing) == lower) return "用户名已存在（与已有账号只差大小写）";
    }
    return std::nullopt;
}

}  // namespace tv::accounts
