/*
 * Joins fixed Chinese wording with the caller's failure text, which is copied in unchanged, line
 * breaks included.
 */
#include "core/startup_texts.hpp"

namespace tv::core {

std::string init_failure_text(std::string_view failure, const std::filesystem::path& log_file) {
    return "数据初始化失败:\n" + std::string(failure) + "\n\n请检查日志文件: " + log_file.string();
}

std::string uncaught_failure_text(std::string_view failure) {
    return "程序发生未捕获的异常:\n" + std::string(failure);
}

}  // namespace tv::core
