// How long the console window's log pane holds the GUI thread for one poll: bursts of
// 10 000 lines into an empty, a half-full and a full pane (20 000 lines kept), one burst
// of 30 000, and small polls of 100 lines on a full pane. Each figure is the append plus
// the repaint that follows. Runs on Qt's offscreen platform unless QT_QPA_PLATFORM says
// otherwise (e.g. xcb with DISPLAY set, for a real X server such as Xvfb).
#include <QApplication>
#include <QElapsedTimer>
#include <cstdio>
#include <deque>
#include <string>

#include "core/gui/log_view.hpp"

namespace {

std::deque<std::string> lines(int from, int count) {
    std::deque<std::string> out;
    for (int i = from; i < from + count; ++i)
        out.push_back("✅ 提交已保存: 我的课件/teach/第" + std::to_string(i) +
                      "课/data/answers.json (学生 张三, 2025-03-01T10:00:00)\n");
    return out;
}

long long timed_poll(tv::gui::LogView& view, const std::deque<std::string>& pieces) {
    QElapsedTimer t;
    t.start();
    view.append_pieces(pieces);
    QApplication::processEvents();
    view.viewport()->repaint();
    return t.elapsed();
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    tv::gui::LogView view([] { return std::deque<std::string>{}; });
    view.resize(860, 600);
    view.show();
    QApplication::processEvents();

    int next = 0;
    for (const char* label : {"an empty", "a half-full", "a full", "a full"}) {
        const long long ms = timed_poll(view, lines(next, 10000));
        next += 10000;
        std::printf("10 000 lines into %s pane: %lld ms\n", label, ms);
    }
    std::printf("30 000 lines in one poll: %lld ms\n", timed_poll(view, lines(next, 30000)));
    next += 30000;
    long long total = 0;
    for (int i = 0; i < 10; ++i, next += 100) total += timed_poll(view, lines(next, 100));
    std::printf("100 lines on a full pane: %lld ms per poll (mean of 10)\n", total / 10);
    std::printf("lines kept: %d\n", view.document()->blockCount() - 1);
    return 0;
}
