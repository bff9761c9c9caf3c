#pragma once

// Drop shadows drawn under widgets, blurred once per size rather than on every repaint.

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QPointF>
#include <QSize>

class QGraphicsDropShadowEffect;
class QPainter;

namespace kelmora::gui {

// A new drop-shadow effect; the widget it is installed on takes ownership. It blurs the widget's
// outline once per size and reuses that while only the widget's content changes.
QGraphicsDropShadowEffect* shadow(int radius = 32, QColor color = QColor(0, 0, 0, 160), QPoint offset = QPoint(0, 12));

// The shadow of a picture: its alpha moved by offset, softened by a blur of the given radius
// (the drop-shadow effect's blur radius, in the picture's pixels) and filled with the colour. The
// result has the picture's size and is premultiplied ARGB. The blur approximates a Gaussian with
// three box passes on a picture reduced in proportion to the radius, so a large shadow costs about
// as little as a small one.
QImage blurred_shadow(const QImage& picture, qreal radius, QColor color, QPointF offset);

// Draws a shadow made for one size fitted to another (size, in the shadow's pixels) with its top
// left corner at the given point: its four corners are kept and its middle row and column are
// stretched (or cut). For a panel whose outline is straight along its edges (a rectangle, rounded or
// not) this is the shadow the panel has at the new size, without blurring again and without a
// picture of the new size.
void draw_resized_shadow(QPainter& painter, QPointF at, const QImage& shadow, QSize size);

} // namespace kelmora::gui
