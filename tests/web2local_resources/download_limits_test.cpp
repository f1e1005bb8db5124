// The bounds of one conversion's downloads: files at once, count, bytes, size, deadline.
#include <gtest/gtest.h>

#include <numeric>

#include "web2local_resources/stage_fixture.hpp"

namespace tv::testing {
namespace {

// Tests change limits_ before their first call to stages(), then count what reached the data
// folder and the server. Nothing needs to listen at the page address, because every picture
// address is absolute.
class DownloadLimits : public StageFixture {
  protected:
    FakeOrigin cdn_{"127.0.0.3"};
    std::string page_url() const { return "http://127.0.0.2:1/index.html"; }
    // A page of n pictures /p<i>.png on the CDN, each answered as the test sets it.
    std::string pictures(int n, const OriginAnswer& answer) {
        std::string html;
        for (int i = 0; i < n; ++i) {
            cdn_.add("/p" + std::to_string(i) + ".png", answer);
            html += "<img src=\"" + cdn_.base() + "/p" + std::to_string(i) + ".png\">";
        }
        return html;
    }
    // The iterator throws when the folder does not exist, so this and data_files() need data/ to
    // be there even if no file was saved.
    std::size_t data_bytes() const {
        std::size_t n = 0;
        for (const auto& e : std::filesystem::directory_iterator(out_ / "data")) n += e.file_size();
        return n;
    }
    std::size_t data_files() const {
        // Directory entries can only be counted by walking them, so the distance is taken from the
        // first entry to the end iterator.
        auto it = std::filesystem::directory_iterator(out_ / "data");
        return static_cast<std::size_t>(std::distance(begin(it), end(it)));
    }
};

TEST_F(DownloadLimits, RunSeveralAtOnceButNeverMoreThanTheBound) {
    OriginAnswer slow;
    slow.type = "image/png";
    slow.body = "png";
    // The delay keeps requests open long enough to overlap; with instant answers the server might
    // never hold two at once.
    slow.delay = std::chrono::milliseconds(300);
    std::string html = pictures(14, slow);
    stages(page_url()).localize_external(html);
    EXPECT_EQ(data_files(), 14u);
    EXPECT_GE(cdn_.most_at_once(), 2);
    EXPECT_LE(cdn_.most_at_once(), 6);
    // Log lines keep the page's order whatever order the answers came in.
    std::vector<std::string> done;
    // Only success lines are kept, so done[i] should belong to picture i.
    for (const auto& l : log_)
        if (l.rfind("  [下载] ✓ ", 0) == 0) done.push_back(l);
    ASSERT_EQ(done.size(), 14u);
    EXPECT_NE(done[0].find("_p0.png"), std::string::npos);
    EXPECT_NE(done[13].find("_p13.png"), std::string::npos);
}

TEST_F(DownloadLimits, TheResourceCountCapStopsFurtherDownloads) {
    limits_.max_resources = 3;
    OriginAnswer ok;
    ok.body = "png";
    std::string html = pictures(6, ok);
    auto& st = stages(page_url());
    st.localize_external(html);
    st.finish(html);
    EXPECT_EQ(data_files(), 3u);
    // The cap holds back requests too, not just saved files: three of the six addresses are never
    // asked for.
    EXPECT_EQ(cdn_.requests().size(), 3u);
    EXPECT_TRUE(
        logged("  [下载] ⚠️ 已达资源数量上限 (3 个)，其余资源不再下载"));
    // Six pictures less the three allowed leaves three refusals.
    EXPECT_EQ(st.session().report().refused.size(), 3u);
    EXPECT_FALSE(st.session().report().offline_ready());
}

TEST_F(DownloadLimits, TheTotalBytesCapHoldsAcrossConcurrentDownloads) {
    // The cap is 1,048,576 bytes and each body 307,200. Three make 921,600 and fit; a fourth would
    // make 1,228,800. Downloads running side by side must therefore share one running total.
    limits_.max_total_bytes = 1u << 20;
    OriginAnswer quarter;
    quarter.body = std::string(300 * 1024, 'q');
    std::string html = pictures(8, quarter);
    stages(page_url()).localize_external(html);
    EXPECT_EQ(data_files(), 3u);
    EXPECT_LE(data_bytes(), limits_.max_total_bytes);
    EXPECT_TRUE(
        logged("  [下载] ⚠️ 已达下载总量上限 (1 MB)，其余资源不再下载"))
        << log_text();
}

TEST_F(DownloadLimits, AHugeFileIsCutOffAtTheFileCap) {
    limits_.max_file_bytes = 1u << 20;
    OriginAnswer huge;  // 64 MB with no length announced
    // Without a Content-Length the size is unknown at the start, so the cap has to act while the
    // body is being read.
    huge.stream_bytes = 64u << 20;
    cdn_.add("/huge.mp4", huge);
    cdn_.add("/small.png", "image/png", "png");
    std::string html = "<video src=\"" + cdn_.base() + "/huge.mp4\"></video><img src=\"" +
                       cdn_.base() + "/small.png\">";
    auto& st = stages(page_url());
    st.localize_external(html);
    EXPECT_TRUE(
        logged("  [下载] ⚠️ 文件过大: " + cdn_.base() + "/huge.mp4 → 内容超过大小上限"))
        << log_text();
    // Only small.png is stored: the cut-off file leaves no partial copy, and its neighbour still
    // loads.
    EXPECT_EQ(data_files(), 1u);
    // The address stays in the page because there is no local copy to point to.
    EXPECT_NE(html.find(cdn_.base() + "/huge.mp4"), std::string::npos);
    EXPECT_EQ(st.session().report().refused.size(), 1u);
}

TEST_F(DownloadLimits, OneDeadlineEndsAllDownloads) {
    limits_.deadline = std::chrono::seconds(2);
    limits_.parallel = 2;
    OriginAnswer stuck;
    stuck.body = "late";
    // This is longer than the 15 seconds allowed below, so the test passes only if requests
    // already under way are dropped at the deadline and not waited for.
    stuck.delay = std::chrono::seconds(20);
    std::string html = pictures(6, stuck);
    auto started = std::chrono::steady_clock::now();
    stages(page_url()).localize_external(html);
    // Six stuck files two at a time would take a minute; the deadline ends them together.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
    EXPECT_EQ(data_files(), 0u);
    EXPECT_TRUE(
        logged("  [下载] ⚠️ 下载总时限 (2 秒) 已到，其余资源不再下载"))
        << log_text();
    // Only the two requests started first reach the server; the four waiting ones are given up
    // unasked.
    EXPECT_LE(cdn_.requests().size(), 2u) << log_text();
    // Handlers still in their delay check the stop flag every 20 ms, so this returns soon and does
    // not wait out the 20 seconds.
    cdn_.stop();
}

}  // namespace
}  // namespace tv::testing
