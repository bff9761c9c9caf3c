/*
 * Whenever the document's size or the widget's size changes, the top viewport margin is worked out
 * again. cut_line_below measures how much of the line at the would-be top edge shows, and that
 * many pixels become the margin.
 */
#include "activity_log.h"

#include <QAbstractTextDocumentLayout>
#include <QResizeEvent>
#include <QTextBlock>
#include <QTextLayout>

#include <cmath>

namespace kelmora::gui {

ActivityLog::ActivityLog(QWidget* parent) : QTextEdit(parent)
{
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            [this] { keep_top_line_whole(); });
}

void ActivityLog::resizeEvent(QResizeEvent* event)
{
    QTextEdit::resizeEvent(event);
    keep_top_line_whole();
}

int ActivityLog::cut_line_below(int top) const
{
    const QAbstractTextDocumentLayout* layout = document()->documentLayout();
    // Walks back from the last block, because the top edge lies near the document's end; the first
    // block starting at or above it holds it.
    for (QTextBlock block = document()->lastBlock(); block.isValid(); block = block.previous()) {
        const QRectF block_rect = layout->blockBoundingRect(block);
        if (block_rect.top() > top) {
            continue;
        }
        const QTextLayout* lines = block.layout();
        for (int i = 0; lines && i < lines->lineCount(); ++i) {
            const QRectF line = lines->lineAt(i).rect().translated(block_rect.topLeft());
            if (line.top() < top && top < line.bottom()) {
                // A line from 90.0 to 104.5 with top 100 gives ceil(104.5) - 100 = 5 pixels of
                // margin.
                return static_cast<int>(std::ceil(line.bottom())) - top;
            }
        }
        return 0;
    }
    return 0;
}

void ActivityLog::keep_top_line_whole()
{
    // Where the view would begin, scrolled to the end, without any margin.
    const int full_height = viewport()->height() + top_margin_;
    const int end_top = static_cast<int>(std::ceil(document()->size().height())) - full_height;
    const int margin = end_top > 0 ? cut_line_below(end_top) : 0;
    if (margin != top_margin_) {
        top_margin_ = margin;
        setViewportMargins(0, margin, 0, 0);
    }
}

} // namespace kelmora::gui
