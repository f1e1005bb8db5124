// What the rendered page loaded is saved into the copy from the recorded bodies, without a
// second request: the page's own files below its folder at the same relative path (where its
// scripts look for them), the rest in the data folder with the page's mentions pointed there;
// what the browser could not keep is reported.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include "web2local/resources/recorded_placement.hpp"
#include "web2local/resources/resource_stages.hpp"
#include "web2local_resources/stage_fixture.hpp"

namespace tv::testing {
namespace {

using web2local::RecordedLoad;
using web2local::RecordedLoads;

TEST(PathBelowPage, OnlyTheSameSiteBelowThePagesFolder) {
    const std::string page = "http://a.test:8080/lesson/index.html";
    struct Row {
        const char* url;
        const char* path;
    } rows[] = {
        {"http://a.test:8080/lesson/data/more.json", "data/more.json"},
        {"http://a.test:8080/lesson/img/%E6%9C%88%E4%BA%AE.png?v=2", "img/月亮.png"},
        {"http://A.TEST:8080/lesson/frame.html", "frame.html"},
        {"http://a.test:8080/shared/x.js", ""},   // above the page's folder
        {"http://a.test:8080/lesson/", ""},       // the folder itself
        {"http://a.test:9090/lesson/x.js", ""},   // another port is another site
        {"https://a.test:8080/lesson/x.js", ""},  // and another scheme
        {"http://cdn.test/lesson/x.js", ""},
        {"http://a.test:8080/lesson/../etc/x", ""},  // climbs: resolved, it is not below
    };
    for (const Row& r : rows) EXPECT_EQ(web2local::path_below_page(r.url, page), r.path) << r.url;
}

class RecordedPlacement : public StageFixture {
  protected:
    // A recorded load with a body kept in the test's own folder.
    RecordedLoad kept(const std::string& url, const std::string& body,
                      const std::string& type = "fetch") {
        RecordedLoad l;
        l.url = url;
        l.status = 200;
        l.type = type;
        l.body_file = teacher_ / ("body_" + std::to_string(++files_));
        std::ofstream(l.body_file, std::ios::binary) << body;
        return l;
    }
    RecordedLoad skipped(const std::string& url, const std::string& why, long status = 200) {
        RecordedLoad l;
        l.url = url;
        l.status = status;
        l.skipped = why;
        return l;
    }
    web2local::ResourceStages& stages_with(std::shared_ptr<const RecordedLoads> loads) {
        // The network is never asked: every body comes from the recording.
        auto network = [this](const web2local::FetchRequest& r) {
            ++network_calls_;
            web2local::FetchResult f;
            f.error = "no network in this test: " + r.url;
            return f;
        };
        stages_ = std::make_unique<web2local::ResourceStages>(
            kPage, out_, web2local::recorded_first(std::move(loads), network), limits_,
            [this](const std::string& line) { log_.push_back(line); });
        return *stages_;
    }

    const std::string kPage = "http://a.test/lesson/index.html";
    int files_ = 0;
    std::atomic<int> network_calls_{0};
};

TEST_F(RecordedPlacement, SavesWhatThePagesScriptsLoaded) {
    std::vector<RecordedLoad> loads = {
        kept("http://a.test/lesson/data/more.json", "{\"phase\":\"late\"}"),
        kept("http://a.test/lesson/img/eclipse.png", "PNG1", "image"),
        kept("http://cdn.test/lib/moon.png", "PNG2", "image"),
        kept("http://a.test/shared/extra.json", "{\"x\":1}"),
        skipped("http://cdn.test/big.mp4", "size"),
        skipped("http://a.test/lesson/gone.png", "status", 404),
    };
    RecordedLoad frame = kept("http://a.test/lesson/frame.html", "<p>frame</p>", "document");
    frame.document = true;
    frame.depth = 1;
    loads.push_back(frame);
    auto recorded = std::make_shared<RecordedLoads>(std::move(loads), nullptr);
    auto& st = stages_with(recorded);

    std::string html =
        "<script>const pics=['http://cdn.test/lib/moon.png'];fetch(\"/shared/x\");</script>";
    st.place_recorded(*recorded, html);

    EXPECT_EQ(network_calls_.load(), 0);
    EXPECT_EQ(read("data/more.json"), "{\"phase\":\"late\"}");
    EXPECT_EQ(read("img/eclipse.png"), "PNG1");
    EXPECT_EQ(read("data/cdn_test_moon.png"), "PNG2");
    EXPECT_EQ(read("data/a_test_extra.json"), "{\"x\":1}");
    // The page's mention of the outside picture now names the copy.
    EXPECT_NE(html.find("'data/cdn_test_moon.png'"), std::string::npos) << html;
    // Frames are the frame stage's; the 404 fails online too; the cap is reported.
    EXPECT_FALSE(exists("frame.html"));
    const auto& refused = st.session().report().refused;
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].address, "http://cdn.test/big.mp4");
    EXPECT_EQ(refused[0].reason, "文件超过大小上限");
    EXPECT_TRUE(logged("  [记录] 浏览器加载的资源中还有 4 个未复制，现在保存")) << log_text();
}

TEST_F(RecordedPlacement, WhatThePassesCopiedIsNotCopiedTwiceAndCapsStillHold) {
    limits_.max_resources = 2;
    std::vector<RecordedLoad> loads = {kept("http://cdn.test/a.png", "A", "image"),
                                       kept("http://cdn.test/b.png", "B", "image"),
                                       kept("http://cdn.test/c.png", "C", "image")};
    auto recorded = std::make_shared<RecordedLoads>(std::move(loads), nullptr);
    auto& st = stages_with(recorded);
    // The document pass copies a.png from the recording first.
    std::string html = "<img src=\"http://cdn.test/a.png\">";
    st.localize_external(html);
    EXPECT_NE(html.find("src=\"data/cdn_test_a.png\""), std::string::npos) << html;
    st.place_recorded(*recorded, html);
    EXPECT_EQ(read("data/cdn_test_a.png"), "A");
    EXPECT_FALSE(exists("data/cdn_test_a_1.png"));
    EXPECT_EQ(read("data/cdn_test_b.png"), "B");
    // The third would pass the count cap: not written, and reported.
    EXPECT_FALSE(exists("data/cdn_test_c.png"));
    bool reported = false;
    for (const auto& e : st.session().report().refused)
        reported = reported || e.address == "http://cdn.test/c.png";
    EXPECT_TRUE(reported);
    EXPECT_EQ(network_calls_.load(), 0);
}

TEST_F(RecordedPlacement, AFrameOneFolderDownPointsBackToTheDataFolder) {
    std::vector<RecordedLoad> loads = {kept("http://cdn.test/f.png", "F", "image")};
    auto recorded = std::make_shared<RecordedLoads>(std::move(loads), nullptr);
    auto& st = stages_with(recorded);
    std::string frame =
        "<img src=\"http://cdn.test/f.png\"><p style=\"background:url(http://cdn.test/f.png)\">";
    st.localize_frame(frame, "http://a.test/lesson/sub/frame.html", "../data/");
    EXPECT_EQ(frame,
              "<img src=\"../data/cdn_test_f.png\"><p "
              "style=\"background:url('../data/cdn_test_f.png')\">");
    EXPECT_EQ(read("data/cdn_test_f.png"), "F");
    // The page's own address is back for the passes that follow.
    EXPECT_EQ(st.session().original_url(), kPage);
}

}  // namespace
}  // namespace tv::testing
