// The log's writer thread: lines keep their order, a flush waits for them, a full queue drops
// lines and says how many where they went missing.
#include "common/line_writer.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tv::log {
namespace {

// What the writer wrote; `hold()` keeps the writer inside its next piece until `open()`.
class Recorder {
  public:
    LineWriter::Output output() {
        return [this](std::string_view piece) {
            std::unique_lock lock(mu_);
            pieces_.emplace_back(piece);
            ++entered_;
            changed_.notify_all();
            changed_.wait(lock, [&] { return !held_; });
        };
    }
    void hold() {
        std::lock_guard lock(mu_);
        held_ = true;
    }
    void open() {
        std::lock_guard lock(mu_);
        held_ = false;
        changed_.notify_all();
    }
    void wait_entered(int n) {
        std::unique_lock lock(mu_);
        changed_.wait(lock, [&] { return entered_ >= n; });
    }
    std::vector<std::string> pieces() {
        std::lock_guard lock(mu_);
        return pieces_;
    }

  private:
    std::mutex mu_;
    std::condition_variable changed_;
    std::vector<std::string> pieces_;
    int entered_ = 0;
    bool held_ = false;
};

TEST(LineWriter, FlushWaitsForEveryLineInOrder) {
    Recorder out;
    LineWriter writer(out.output(), 100);
    std::vector<std::string> expected;
    for (int i = 0; i < 1000; ++i) {
        expected.push_back(std::to_string(i) + "\n");
        // Now and then the writer catches up, so the queue never fills.
        if (i % 50 == 0) writer.flush();
        ASSERT_TRUE(writer.push(expected.back()));
    }
    writer.flush();
    EXPECT_EQ(out.pieces(), expected);
    EXPECT_EQ(writer.dropped(), 0u);
}

TEST(LineWriter, EachThreadsLinesKeepTheirOrder) {
    Recorder out;
    LineWriter writer(out.output(), 100000);
    constexpr int kThreads = 4, kLines = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&writer, t] {
            for (int i = 0; i < kLines; ++i)
                writer.push(std::to_string(t) + " " + std::to_string(i) + "\n");
        });
    for (auto& th : threads) th.join();
    writer.flush();
    const auto pieces = out.pieces();
    ASSERT_EQ(pieces.size(), static_cast<std::size_t>(kThreads * kLines));
    std::vector<int> last(kThreads, -1);
    for (const std::string& p : pieces) {
        const int t = std::stoi(p);
        const int i = std::stoi(p.substr(p.find(' ') + 1));
        EXPECT_EQ(i, last[t] + 1) << p;
        last[t] = i;
    }
}

TEST(LineWriter, AFullQueueDropsAndCountsWithoutWaiting) {
    Recorder out;
    LineWriter writer(out.output(), 3);
    out.hold();
    ASSERT_TRUE(writer.push("busy\n"));
    out.wait_entered(1);  // the writer is stuck on this one, as on a slow console
    for (const char* line : {"a\n", "b\n", "c\n"}) EXPECT_TRUE(writer.push(line));
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(writer.push("lost\n"));
    EXPECT_EQ(writer.dropped(), 5u);
    out.open();
    out.wait_entered(2);  // the writer has taken the queued lines: there is room again
    ASSERT_TRUE(writer.push("after\n"));
    writer.flush();
    EXPECT_EQ(out.pieces(), (std::vector<std::string>{"busy\n", "a\n", "b\n", "c\n",
                                                      "[LOG] 日志过多，丢弃了 5 行\n", "after\n"}));
}

TEST(LineWriter, DropsAtTheEndAreReportedByFlushAndStop) {
    Recorder out;
    {
        LineWriter writer(out.output(), 1);
        out.hold();
        ASSERT_TRUE(writer.push("busy\n"));
        out.wait_entered(1);
        EXPECT_TRUE(writer.push("queued\n"));
        EXPECT_FALSE(writer.push("lost\n"));
        out.open();
        writer.flush();
        EXPECT_EQ(out.pieces().back(), dropped_notice(1));
        out.hold();
        ASSERT_TRUE(writer.push("busy again\n"));
        out.wait_entered(4);
        EXPECT_TRUE(writer.push("last\n"));
        EXPECT_FALSE(writer.push("lost\n"));
        EXPECT_FALSE(writer.push("lost\n"));
        out.open();
        // Stopping writes what is left, the count included.
    }
    EXPECT_EQ(out.pieces(),
              (std::vector<std::string>{"busy\n", "queued\n", dropped_notice(1), "busy again\n",
                                        "last\n", "[LOG] 日志过多，丢弃了 2 行\n"}));
}

}  // namespace
}  // namespace tv::log
