/*
 * Paints the label's text cut to its width with a trailing ellipsis, and keeps the full text as
 * the tooltip only while it is cut. Each change that can alter the text's width or the label's
 * width (new text, resize, font or style change) recomputes the tooltip, while painting elides
 * anew each time.
 */
#include "elided_label.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QStyle>

namespace kelmora::gui {

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QLabel(text, parent)
{
    // The layout gives the label the width there is; its text never widens the card.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    refresh_tooltip();
}

void ElidedLabel::show_text(const QString& text)
{
    setText(text);
    refresh_tooltip();
}

bool ElidedLabel::elided() const
{
    // A text exactly as wide as the contents rectangle fits and counts as not elided.
    return fontMetrics().horizontalAdvance(text()) > contentsRect().width();
}

QSize ElidedLabel::minimumSizeHint() const
{
    // A zero width means the layout, not the text's length, sets the label's width.
    return {0, QLabel::minimumSizeHint().height()};
}

QSize ElidedLabel::sizeHint() const
{
    return {0, QLabel::sizeHint().height()};
}

void ElidedLabel::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    const QRect area = contentsRect();
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, area.width());
    style()->drawItemText(&painter, area, static_cast<int>(alignment()), palette(), isEnabled(), shown,
                          foregroundRole());
}

void ElidedLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    refresh_tooltip();
}

void ElidedLabel::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    // A new font changes the text's width, so whether it is cut may change.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        refresh_tooltip();
    }
}

void ElidedLabel::refresh_tooltip()
{
    // An empty tooltip shows none while the whole text fits.
    setToolTip(elided() ? text() : QString());
}

} // namespace kelmora::gui
