#include "core/services.hpp"

#include "common/fs.hpp"
#include "common/log.hpp"
#include "common/text.hpp"

#include <cstdlib>

namespace tv::core {
namespace {

// TV_SUBMISSION_CACHE_MB: memory for parsed submission records (default 256).
std::size_t submission_cache_budget() {
    if (const char* v = std::getenv("TV_SUBMISSION_CACHE_MB"); v && *v) {
        if (auto mb = text::parse_int(v); mb && *mb >= 0)
            return static_cast<std::size_t>(*mb) * 1024 * 1024;
        log::line(std::string("⚠️ 环境变量 TV_SUBMISSION_CACHE_MB 无效: ") + v +
                  "，使用默认值");
    }
    return data_platform::kDefaultCacheBudget;
}

// TV_MAX_RECORD_BYTES: largest stored submission record (default 10 MiB).
std::size_t max_record_bytes() {
    if (const char* v = std::getenv("TV_MAX_RECORD_BYTES"); v && *v) {
        if (auto n = text::parse_int(v); n && *n > 0) return static_cast<std::size_t>(*n);
        log::line(std::string("⚠️ 环境变量 TV_MAX_RECORD_BYTES 无效: ") + v +
                  "，使用默认值");
    }
    return data_platform::kDefaultMaxRecordBytes;
}

}  // namespace

Services::Services(Paths p, data::SecondsClock clock, const ai_services::EnvLookup& env)
    : paths(std::move(p)),
      data(std::make_unique<data::DataStore>(paths, clock)),
      login_guard(std::make_unique<accounts::LoginGuard>(clock)) {
    std::string error;
    captcha = captcha::Renderer::create(paths.web_folder() / "webfonts" / "arial.ttf", &error);
    if (!captcha) log::line("⚠️ 验证码绘制库无法启动: " + error);
    teacher_login = std::make_unique<accounts::TeacherLogin>(*data, *login_guard, captcha.get());
    submissions = std::make_unique<data_platform::SubmissionStore>(paths, submission_cache_budget(),
                                                                   max_record_bytes());
    const auto wall_clock = [clock] {
        const auto since_epoch = std::chrono::duration<double>(clock());
        return std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch));
    };
    ai = std::make_unique<ai_services::AiService>(paths, env, wall_clock);
}

}  // namespace tv::core
