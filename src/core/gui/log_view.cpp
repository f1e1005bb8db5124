#include "core/gui/log_view.hpp"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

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
    QString text = QString::fromUtf8(joined.data(), static_cast<qsizetype>(joined.size()));

    QTextDocument* doc = document();
    qsizetype incoming = text.count(QLatin1Char('\n'));
    if (incoming > kMaxLines) {
        // The burst alone fills the pane: only its own last lines stay.
        qsizetype cut = -1;
        for (qsizetype skip = incoming - kMaxLines; skip > 0; --skip)
            cut = text.indexOf(QLatin1Char('\n'), cut + 1);
        text.remove(0, cut + 1);
        incoming = kMaxLines;
        doc->clear();
    }
    // The oldest lines go first, cut by position: the document's own limit steps a cursor
    // block by block to find the cut, which took seconds for a burst on a full pane.
    const qsizetype excess = doc->blockCount() + incoming - (kMaxLines + 1);
    if (excess > 0) {
        QTextCursor head(doc);
        head.setPosition(doc->findBlockByNumber(static_cast<int>(excess)).position(),
                         QTextCursor::KeepAnchor);
        head.removeSelectedText();
    }
    QTextCursor end(doc);
    end.movePosition(QTextCursor::End);
    end.insertText(text);
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void LogView::poll() {
    if (source_) append_pieces(source_());
}

}  // namespace tv::gui
