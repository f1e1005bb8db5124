#pragma once
// An engine for the service tests: records what it was asked and answers what the test set
// (an MP3-looking body naming the text, a failure, or a wait on a gate).
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "speech/speech_engine.hpp"

namespace tv::testing {

class FakeEngine : public speech::SpeechEngine {
  public:
    explicit FakeEngine(std::string label = "测试引擎", bool available = true)
        : label_(std::move(label)), available_(available) {}

    std::string label() const override { return label_; }
    bool available() const override { return available_; }
    std::string unavailable_reason() const override { return available_ ? "" : "没有装"; }

    speech::SynthesisResult synthesize(const speech::SpeechParams& p) override {
        {
            std::unique_lock lock(mu_);
            asked_.push_back(p);
            ++inside_;
            entered_.notify_all();
            released_.wait(lock, [this] { return !hold_; });
            --inside_;
        }
        if (!fail_with_.empty()) return {false, {}, fail_with_};
        // A frame sync, then the text: each answer carries its own request's words.
        return {true, std::string("\xFF\xF3\x60\xC4", 4) + "AUDIO:" + p.text, {}};
    }

    std::vector<speech::SpeechParams> asked() const {
        std::lock_guard lock(mu_);
        return asked_;
    }
    void fail_with(std::string reason) { fail_with_ = std::move(reason); }
    // While held, synthesize() waits inside.
    void hold() {
        std::lock_guard lock(mu_);
        hold_ = true;
    }
    void release() {
        {
            std::lock_guard lock(mu_);
            hold_ = false;
        }
        released_.notify_all();
    }
    // Waits until n calls are inside synthesize().
    void wait_inside(int n) {
        std::unique_lock lock(mu_);
        entered_.wait(lock, [&] { return inside_ >= n; });
    }

  private:
    std::string label_;
    bool available_;
    std::string fail_with_;
    mutable std::mutex mu_;
    std::condition_variable entered_, released_;
    std::vector<speech::SpeechParams> asked_;
    bool hold_ = false;
    int inside_ = 0;
};

}  // namespace tv::testing
