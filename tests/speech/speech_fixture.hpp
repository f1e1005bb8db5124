#pragma once
// The whole application over a fresh program folder, with the speech service rebuilt from
// engines the test chooses and a clock the test sets.
#include <chrono>
#include <memory>

#include "fake_engine.hpp"
#include "speech/speech_service.hpp"
#include "support/server_fixture.hpp"

namespace tv::testing {

class SpeechFixture : public ServerFixture {
  protected:
    // Replaces the server's speech service; the engines are kept as raw pointers too.
    void install(std::unique_ptr<speech::SpeechEngine> offline,
                 std::unique_ptr<speech::SpeechEngine> online = nullptr,
                 speech::SpeechSettings settings = {}, speech::SpeechLimits limits = {}) {
        app_.reset();
        services_->speech =
            std::make_unique<speech::SpeechService>(paths_, std::move(settings), std::move(offline),
                                                    std::move(online), speech_clock_, limits);
        app_ = core::build_app(*services_, "test-secret");
        log::drain();
    }

    // A fake offline engine (and optionally a fake online one) that the test keeps.
    FakeEngine* install_fake(speech::SpeechLimits limits = {}) {
        auto engine = std::make_unique<FakeEngine>();
        FakeEngine* raw = engine.get();
        install(std::move(engine), nullptr, {}, limits);
        return raw;
    }

    std::filesystem::path speech_folder() const { return paths_.template_folder() / "speech"; }

    std::vector<std::string> folder_names() const {
        std::vector<std::string> out;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(speech_folder(), ec))
            out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

    // 2026-03-05 08:09:10 local time.
    static std::chrono::system_clock::time_point local_time(int h, int m, int s) {
        std::tm tm{};
        tm.tm_year = 2026 - 1900;
        tm.tm_mon = 2;
        tm.tm_mday = 5;
        tm.tm_hour = h;
        tm.tm_min = m;
        tm.tm_sec = s;
        tm.tm_isdst = -1;
        return std::chrono::system_clock::from_time_t(std::mktime(&tm));
    }

    // Names the speech files and counts the per-address rate.
    ManualClock speech_clock_{local_time(8, 9, 10)};
};

}  // namespace tv::testing
