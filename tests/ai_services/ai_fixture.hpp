#pragma once
// The whole application over a fresh program folder, with a fake provider on 127.0.0.1 set
// up as the text model, and a teacher and an administrator to log in as.
#include <filesystem>
#include <fstream>
#include <string>

#include "ai_services/fake_provider.hpp"
#include "ai_services/prompt_template.hpp"
#include "common/fs.hpp"
#include "support/server_fixture.hpp"

namespace tv::testing {

class AiFixture : public ServerFixture {
  protected:
    void SetUp() override {
        ServerFixture::SetUp();
        add_teacher("teach", "pw-teach-1");
        add_teacher("t2", "pw-t2-1");
        add_teacher("boss", "pw-boss-1", "admin");
        log::drain();
    }

    // The text model points to the fake provider with this key and model.
    void use_provider(const std::string& key = "sk-route-key-5678",
                      const std::string& model = "qwen3.5-flash") {
        services_->ai->config().update([&](Json& c) {
            c["text_model"] = Json{{"api_key", key},
                                   {"base_url", provider_.base_url()},
                                   {"model", model},
                                   {"available_models", Json::array({model})}};
            return true;
        });
    }
    // The provider answers every call with this page, streamed.
    void answer_with(const std::string& answer) {
        provider_.set_handler(
            [answer](const FakeRequest&, FakeConnection& c) { stream_answer(c, answer, 200); });
    }

    std::filesystem::path teacher_dir(const std::string& teacher) {
        return paths_.template_folder() / fs::from_utf8(teacher);
    }
    void put_file(const std::string& teacher, const std::string& rel, const std::string& bytes) {
        const auto p = teacher_dir(teacher) / fs::from_utf8(rel);
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
    }
    static std::string read(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // Names in a folder, hidden ones included.
    static std::vector<std::string> names_in(const std::filesystem::path& dir) {
        std::vector<std::string> out;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(dir, ec))
            out.push_back(fs::to_utf8(e.path().filename()));
        std::sort(out.begin(), out.end());
        return out;
    }
    // The user message of the n-th provider request.
    std::string user_message(std::size_t n = 0) {
        const auto r = provider_.requests();
        if (n >= r.size()) return "<no request>";
        return r[n].json["messages"][1]["content"];
    }

    FakeProvider provider_;
};

}  // namespace tv::testing
