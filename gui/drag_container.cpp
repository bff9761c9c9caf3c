/*
 * Paints optional artwork inside a rounded panel, and lets a drag anywhere but on a control move
 * the frameless parent window. The artwork is loaded once when the container is built, rescaled
 * only on resize, and paint draws that cached copy. A press on a non-control records the grab
 * offset from the window's frame corner. Later moves with the left button held place the window at
 * the cursor minus that offset, and release clears the drag state.
 */
#include "drag_container.h"

#include "theme.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QRadioButton>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QTextEdit>

#include <cmath>

namespace kelmora::gui {

DragContainer::DragContainer(QWidget* window) : QWidget(window), _window(window)
{
    const QString artwork = resource_path({QStringLiteral("images"), QStringLiteral("background-artwork.png")});
    if (QFileInfo::exists(artwork)) {
        // A file that cannot be read leaves the pixmap null: the panel keeps its plain colour.
        _bg_pix.load(artwork);
    }
}

bool DragContainer::_is_interactive(const QWidget* widget)
{
    return qobject_cast<const QAbstractButton*>(widget) || qobject_cast<const QComboBox*>(widget) ||
           qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QTextEdit*>(widget) ||
           qobject_cast<const QAbstractItemView*>(widget) || qobject_cast<const QSlider*>(widget) ||
           qobject_cast<const QScrollBar*>(widget) || qobject_cast<const QSpinBox*>(widget) ||
           qobject_cast<const QDoubleSpinBox*>(widget) || qobject_cast<const QCheckBox*>(widget) ||
           qobject_cast<const QRadioButton*>(widget) || qobject_cast<const QProgressBar*>(widget);
}

void DragContainer::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        // childAt gives the topmost child under the point, or null when the press lands on the
        // container itself.
        const QWidget* child = childAt(event->position().toPoint());
        if (!child || !_is_interactive(child)) {
            // For example, a cursor at (500,300) with the frame corner at (400,250) gives the
            // offset (100,50). Moving to (600,320) then puts the window at (500,270).
            _drag_offset = event->globalPosition().toPoint() - _window->frameGeometry().topLeft();
            _dragging = true;
            event->accept();
            return;
        }
    }
    QWidget::mousePressEvent(event);
}

void DragContainer::mouseMoveEvent(QMouseEvent* event)
{
    // The left button must still be held. A move after it was released elsewhere does not drag.
    if (_dragging && _drag_offset && (event->buttons() & Qt::LeftButton)) {
        _window->move(event->globalPosition().toPoint() - *_drag_offset);
        event->accept();
        return;
    }
    QWidget::mouseMoveEvent(event);
}

void DragContainer::mouseReleaseEvent(QMouseEvent* event)
{
    // Every release ends the drag, whichever button it was.
    _dragging = false;
    _drag_offset.reset();
    QWidget::mouseReleaseEvent(event);
}

void DragContainer::resizeEvent(QResizeEvent* event)
{
    // Scaled once per size change; every paint draws the cached copy.
    if (!_bg_pix.isNull()) {
        // Covers the whole panel: 1000x500 artwork on an 800x600 panel scales to 1200x600.
        _bg_scaled = _bg_pix.scaled(size(), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    }
    QWidget::resizeEvent(event);
}

void DragContainer::paintEvent(QPaintEvent* event)
{
    if (!_bg_scaled.isNull()) {
        QPainter painter(this);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
        QPainterPath panel;
        // Shrinking the rect by one pixel keeps the rounded edge inside the widget.
        panel.addRoundedRect(QRectF(rect().adjusted(0, 0, -1, -1)), 16, 16);
        painter.setClipPath(panel);
        // Centred; the overflowing dimension is cut off.
        const auto centred = [](int outer, int inner) { return static_cast<int>(std::floor((outer - inner) / 2.0)); };
        painter.drawPixmap(centred(width(), _bg_scaled.width()), centred(height(), _bg_scaled.height()), _bg_scaled);
    }
    QWidget::paintEvent(event);
}

} // namespace kelmora::gui
