/*
 * Lets the style paint the track and the fill with the text turned off, then draws the same
 * centred text twice. Each copy is clipped to one side of the fill boundary and drawn in its own
 * palette colour.
 */
#include "two_tone_progress_bar.h"

#include <QStyleOptionProgressBar>
#include <QStylePainter>

namespace kelmora::gui {

TwoToneProgressBar::TwoToneProgressBar(QWidget* parent) : QProgressBar(parent) {}

void TwoToneProgressBar::paintEvent(QPaintEvent* /*event*/)
{
    QStylePainter painter(this);
    QStyleOptionProgressBar option;
    initStyleOption(&option);
    const bool with_text = option.textVisible && !option.text.isEmpty();
    // The style draws the track and the filled part; the text follows in two colours.
    option.textVisible = false;
    painter.drawControl(QStyle::CE_ProgressBar, option);
    if (!with_text) {
        return;
    }

    const QRect contents = style()->subElementRect(QStyle::SE_ProgressBarContents, &option, this);
    // The arithmetic is done in 64 bits so that maximum minus minimum and width times done cannot
    // overflow int. steps is at least 1, so an empty range never divides by zero, and done is
    // clamped to 0..steps. Example: a range of 0..200 at 50 in a 400-pixel contents rect gives
    // filled_to = left + 100.
    const qint64 steps = qMax<qint64>(1, qint64(option.maximum) - option.minimum);
    const qint64 done = qBound<qint64>(0, qint64(option.progress) - option.minimum, steps);
    const int filled_to = contents.left() + static_cast<int>(contents.width() * done / steps);

    const QRect label = style()->subElementRect(QStyle::SE_ProgressBarLabel, &option, this);
    const auto draw_text = [&](const QRect& part, QPalette::ColorRole colour) {
        painter.save();
        painter.setClipRect(part);
        painter.setPen(palette().color(colour));
        painter.drawText(label, Qt::AlignCenter | Qt::TextSingleLine, option.text);
        painter.restore();
    };
    // The left clip ends one pixel before filled_to and the right clip starts at it, so no pixel
    // column gets both colours. At 0% the left rect is empty.
    draw_text(QRect(QPoint(rect().left(), rect().top()), QPoint(filled_to - 1, rect().bottom())),
              QPalette::HighlightedText);
    draw_text(QRect(QPoint(filled_to, rect().top()), rect().bottomRight()), QPalette::Text);
}

} // namespace kelmora::gui
