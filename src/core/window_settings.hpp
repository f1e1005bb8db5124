#pragma once
// Installation settings of the console window: who gives support and where the project
// lives. Read from the environment at start.
#include <functional>
#include <string>

namespace tv::core {

struct WindowSettings {
    std::string support_contact;  // shown by the "技术支持" picture
    std::string project_url;      // opened by the "开源地址" picture; empty when not set

    // TV_SUPPORT_CONTACT and TV_PROJECT_URL; unset or blank ones keep the defaults.
    static WindowSettings from_env();
    static WindowSettings from(const std::function<const char*(const char*)>& lookup);
};

inline constexpr const char* kDefaultSupportContact =
    "如需帮助，请联系本校的信息技术老师或本机的系统管理员。";
// What the "开源地址" picture says when the installation names no address.
inline constexpr const char* kNoProjectUrlText =
    "本机安装未设置开源地址（环境变量 TV_PROJECT_URL）。";

}  // namespace tv::core
