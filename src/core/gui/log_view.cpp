#include "core/gui/log_view.hpp"

#include <QScrollBar>
#include <QTextCursor>

namespace tv::gui {

LogView::LogView(Source source, QWidget* parent)
    : QPlainTextEdit(parent), source_(std::move(source)) {
    // One block more than lines: the block after the last line break is empty. The limit
    // also turns off the undo history, which would otherwise keep every piece.
    setMaximumBlockCount(kMaxLines + 1);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    timer_.setInterval(kPollMs);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { poll(); });
    poll();
    timer_.start();
}

void LogView::append_pieces(const std::deque<std::string>& pieces) {
    if (pieces.empty()) return;
    std::size_t total = 0;
    for (const auto& p : pieces) total += p.size();
    std::string joined;
    joined.reserve(total);
    for (const auto& p : pieces) joined += p;
    QTextCursor end(document());
    end.movePosition(QTextCursor::End);
    end.insertText(QString::fromUtf8(joined.data(), static_cast<qsizetype>(joined.size())));
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void LogView::poll() {
    if (source_) append_pieces(source_());
}

}  // namespace tv::gui
