#include "core/services.hpp"

#include "common/fs.hpp"
#include "common/log.hpp"

namespace tv::core {

Services::Services(Paths p, data::SecondsClock clock)
    : paths(std::move(p)),
      data(std::make_unique<data::DataStore>(paths, clock)),
      login_guard(std::make_unique<accounts::LoginGuard>(clock)) {
    std::string error;
    captcha = captcha::Renderer::create(paths.web_folder() / "webfonts" / "arial.ttf", &error);
    if (!captcha) log::line("⚠️ 验证码绘制库无法启动: " + error);
    teacher_login = std::make_unique<accounts::TeacherLogin>(*data, *login_guard, captcha.get());
}

}  // namespace tv::core
