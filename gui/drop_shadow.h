#pragma once

// Drop shadows drawn under widgets, blurred once per size rather than on every repaint.

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QSize>

namespace kelmora::gui {

// The shadow of a picture: its alpha moved by offset, softened by a blur of the given radius
// (the drop-shadow effect's blur radius, in the picture's pixels) and filled with the colour. The
// result has the picture's size and is premultiplied ARGB. The blur approximates a Gaussian with
// three box passes on a picture reduced in proportion to the radius, so a large shadow costs about
// as little as a small one.
QImage blurred_shadow(const QImage& picture, qreal radius, QColor color, QPointF offset);

// A shadow made for one size, fitted to another by keeping its four corners and stretching (or
// cutting) its middle row and column. For a panel whose outline is straight along its edges
// (a rectangle, rounded or not) this is the shadow the panel has at the new size, without blurring
// again.
QImage resized_shadow(const QImage& shadow, QSize size);

} // namespace kelmora::gui
