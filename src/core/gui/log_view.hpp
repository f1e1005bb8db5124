#pragma once
// The "运行日志" text area: takes what the log queue holds every 100 ms on the GUI thread
// and keeps the last lines.
#include <QPlainTextEdit>
#include <QTimer>
#include <deque>
#include <functional>
#include <string>

namespace tv::gui {

class LogView : public QPlainTextEdit {
  public:
    using Source = std::function<std::deque<std::string>()>;
    // A window that runs for weeks must not grow without end: older lines are dropped.
    static constexpr int kMaxLines = 20000;
    static constexpr int kPollMs = 100;

    // Polls source once now, then every kPollMs.
    explicit LogView(Source source, QWidget* parent = nullptr);

    // Appends the pieces unchanged at the end as one edit (a burst of lines costs one
    // layout pass, not one per line) and scrolls so that the end is visible.
    void append_pieces(const std::deque<std::string>& pieces);
    // Takes whatever the source holds now; never waits for more.
    void poll();

  private:
    Source source_;
    QTimer timer_;
};

}  // namespace tv::gui
