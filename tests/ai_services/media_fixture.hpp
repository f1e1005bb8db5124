#pragma once
// Image and video generation against the fake provider, whose results are downloaded from a
// second fake on another loopback address (127.0.0.2) standing for the provider's file host.
#include <thread>

#include "ai_services/ai_fixture.hpp"
#include "ai_services/ai_service.hpp"

namespace tv::testing {

// Picture bytes as providers deliver them.
inline std::string png_bytes() {
    return std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) + std::string(64, 'p');
}
inline std::string jpeg_bytes() {
    return std::string("\xff\xd8\xff\xe0\0\x10JFIF\0", 11) + std::string(64, 'j');
}

class MediaFixture : public AiFixture {
  protected:
    void SetUp() override {
        AiFixture::SetUp();
        ai_services::MediaSettings s;
        s.poll_interval = std::chrono::milliseconds(20);
        s.poll_budget = std::chrono::milliseconds(2000);
        s.image_download = std::chrono::seconds(2);
        s.video_download = std::chrono::seconds(2);
        s.image_max_bytes = 1 << 20;
        s.video_max_bytes = 2 << 20;
        services_->ai->set_media_settings(s);
        files_.set_handler([this](const FakeRequest& r, FakeConnection& c) {
            const auto it = file_bodies_.find(r.path);
            if (it == file_bodies_.end())
                c.respond(404, "text/plain", "missing");
            else
                c.respond(200, "application/octet-stream", it->second);
        });
    }

    // The text model (for the key gate) and the image and video sections.
    void use_media(const std::string& video_base = "") {
        use_provider("sk-text-key-0000");
        services_->ai->config().update([&](Json& c) {
            c["image_model"] = Json{{"api_key", "sk-image-key-1234"},
                                    {"base_url", provider_.base_url()},
                                    {"model", "wanx-test"},
                                    {"available_models", Json::array({"wanx-test"})}};
            c["video_model"] =
                Json{{"api_key", "sk-video-key-9876"},
                     {"base_url", video_base.empty() ? provider_.base_url() : video_base},
                     {"model", "wan-video"},
                     {"available_models", Json::array({"wan-video"})}};
            return true;
        });
    }
    // The file host serves these bytes at this path.
    std::string host_file(const std::string& path, std::string bytes) {
        file_bodies_[path] = std::move(bytes);
        return files_.origin() + path;
    }
    // No request to the file host carried credentials.
    void expect_no_key_at_file_host() {
        for (const auto& r : files_.requests()) {
            EXPECT_EQ(r.headers.count("authorization"), 0u) << r.path;
            for (const auto& [k, v] : r.headers) EXPECT_EQ(v.find("sk-"), std::string::npos) << k;
        }
    }

    FakeProvider files_{"127.0.0.2"};
    std::map<std::string, std::string> file_bodies_;
};

}  // namespace tv::testing
