// The log pane: pieces appear unchanged and in order, one poll is one edit however many
// lines it brings, the end stays in view, and only the last 20 000 lines are kept.
#include <gtest/gtest.h>

#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>

#include "common/log.hpp"
#include "core/gui/log_view.hpp"

namespace tv::gui {
namespace {

std::deque<std::string> numbered_lines(int from, int to) {
    std::deque<std::string> out;
    for (int i = from; i <= to; ++i) out.push_back("line " + std::to_string(i) + "\n");
    return out;
}

TEST(LogView, PiecesAppearUnchangedInOrderFromTheLogQueue) {
    log::drain();
    LogView view([] { return log::drain(); });
    view.resize(600, 200);
    view.show();
    log::write("✅ 数据");
    log::write("初始化成功\n");
    log::line("🔐 登录: teach");
    log::write("partial");
    view.poll();
    EXPECT_EQ(view.toPlainText().toStdString(), "✅ 数据初始化成功\n🔐 登录: teach\npartial");
    log::line(" line");
    view.poll();
    view.poll();  // nothing waiting: nothing changes
    EXPECT_EQ(view.toPlainText().toStdString(), "✅ 数据初始化成功\n🔐 登录: teach\npartial line\n");
}

TEST(LogView, ABurstIsOneEditAndTheEndStaysInView) {
    std::deque<std::deque<std::string>> polls = {numbered_lines(1, 10000)};
    LogView view([&] {
        if (polls.empty()) return std::deque<std::string>{};
        auto next = std::move(polls.front());
        polls.pop_front();
        return next;
    });
    view.resize(600, 200);
    view.show();
    // The constructor already took the burst.
    EXPECT_EQ(view.document()->blockCount(), 10001);

    int edits = 0;
    QObject::connect(view.document(), &QTextDocument::contentsChange,
                     [&](int, int, int) { ++edits; });
    polls.push_back(numbered_lines(10001, 20000));
    view.poll();
    EXPECT_EQ(edits, 1);
    EXPECT_EQ(view.verticalScrollBar()->value(), view.verticalScrollBar()->maximum());
    EXPECT_GT(view.verticalScrollBar()->maximum(), 0);
}

TEST(LogView, KeepsTheLast20000Lines) {
    struct Case {
        std::string name;
        std::vector<std::deque<std::string>> appends;
        std::string first, last;  // first and last whole line kept
    };
    auto with_partial = [](std::deque<std::string> d) {
        d.push_front("partial ");  // a piece without its line break yet
        return d;
    };
    const std::vector<Case> cases = {
        {"in two polls",
         {numbered_lines(1, 15000), numbered_lines(15001, 25000)},
         "line 5001",
         "line 25000"},
        {"in one burst", {numbered_lines(1, 25000)}, "line 5001", "line 25000"},
        {"a full pane, then a little more",
         {numbered_lines(1, 20000), numbered_lines(20001, 20003)},
         "line 4",
         "line 20003"},
        {"exactly a pane after a partial line",
         {numbered_lines(1, 3), with_partial(numbered_lines(4, 20003))},
         "partial line 4",
         "line 20003"},
        {"more than a pane after a partial line",
         {numbered_lines(1, 3), with_partial(numbered_lines(4, 20010))},
         "line 11",
         "line 20010"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogView view([] { return std::deque<std::string>{}; });
        for (const auto& a : c.appends) view.append_pieces(a);
        const QTextDocument* doc = view.document();
        EXPECT_EQ(doc->blockCount(),
                  LogView::kMaxLines + 1);  // + the empty block after the last break
        EXPECT_EQ(doc->firstBlock().text().toStdString(), c.first);
        EXPECT_EQ(doc->lastBlock().previous().text().toStdString(), c.last);
        EXPECT_EQ(doc->lastBlock().text(), QString());
        EXPECT_FALSE(doc->isUndoAvailable());  // no history that keeps every dropped line
    }
}

}  // namespace
}  // namespace tv::gui
