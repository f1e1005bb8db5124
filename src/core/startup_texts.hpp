#pragma once
// Texts of the desktop start: the program description and the failure messages.
#include <filesystem>
#include <string>
#include <string_view>

namespace tv::core {

inline constexpr std::string_view kDescription =
    "一句话生成互动网站，轻松实现作业发布评测、实时教学评价，制作发布网站和聊天一样简单！\n\n"
    "一键生成和发布多用户内网数据采集分析、无需配置内置数据库、多套成熟模板、本地化隐私保护。";

inline constexpr std::string_view kInitFailedTitle = "启动失败";
inline constexpr std::string_view kProgramErrorTitle = "程序错误";

// The "启动失败" message: the failure and where the log is.
std::string init_failure_text(std::string_view failure, const std::filesystem::path& log_file);
// The "程序错误" message, also printed.
std::string uncaught_failure_text(std::string_view failure);

}  // namespace tv::core
