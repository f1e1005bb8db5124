#pragma once
// A fresh teacher folder with an output folder inside it, the resource stages over a real
// libcurl fetcher, and fake origins on loopback addresses.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/fs.hpp"
#include "web2local/address_guard.hpp"
#include "web2local/fetcher.hpp"
#include "web2local/resources/resource_stages.hpp"
#include "web2local_resources/fake_origin.hpp"

namespace tv::testing {

class StageFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = "/tmp/tv_w2l_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        teacher_ = std::filesystem::canonical(pattern);
        out_ = teacher_ / "localpage";
        std::filesystem::create_directories(out_ / "data");
        limits_.deadline = std::chrono::seconds(60);
    }
    void TearDown() override {
        stages_.reset();
        std::error_code ec;
        std::filesystem::remove_all(teacher_, ec);
    }

    // The stages for a page at page_url (made on first use; limits_ and options_ apply).
    web2local::ResourceStages& stages(const std::string& page_url) {
        if (!stages_) {
            stages_ = std::make_unique<web2local::ResourceStages>(
                page_url, out_, web2local::guarded_fetch(fetcher_), limits_,
                [this](const std::string& line) { log_.push_back(line); });
        }
        return *stages_;
    }

    std::string log_text() const {
        std::string all;
        for (const auto& l : log_) all += l + "\n";
        return all;
    }
    bool logged(const std::string& piece) const {
        return log_text().find(piece) != std::string::npos;
    }
    std::string read(const std::string& rel) const {
        return fs::read_file(out_ / fs::from_utf8(rel)).value_or("<missing>");
    }
    bool exists(const std::string& rel) const { return std::filesystem::exists(out_ / rel); }

    std::filesystem::path teacher_;
    std::filesystem::path out_;
    web2local::ResourceLimits limits_;
    // The fake origins live on loopback addresses, which the guard refuses unless allowed.
    web2local::AddressGuard guard_{web2local::AllowList::parse("127.0.0.0/8")};
    web2local::Fetcher fetcher_{guard_};
    std::vector<std::string> log_;
    std::unique_ptr<web2local::ResourceStages> stages_;
};

}  // namespace tv::testing
