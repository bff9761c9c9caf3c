#pragma once

#include <QPixmap>
#include <QPoint>
#include <QWidget>

#include <optional>

namespace kelmora::gui {

// The window's central widget: the rounded panel. It paints the background artwork, scaled to
// cover the panel and cut to its rounded shape, and moves the frameless window when a left-button
// drag starts anywhere that is not a control (labels, frames, the card and its empty areas).
class DragContainer : public QWidget
{
    Q_OBJECT

public:
    // The container becomes a child of the window that it moves.
    explicit DragContainer(QWidget* window);

    // Whether a press on this widget belongs to a control rather than to the panel.
    static bool _is_interactive(const QWidget* widget);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* _window;
    bool _dragging = false;
    // Where the cursor grabbed the window, relative to its top-left corner, while a drag runs.
    std::optional<QPoint> _drag_offset;
    // The artwork as loaded (null when missing or unreadable), and scaled to the current size.
    QPixmap _bg_pix;
    QPixmap _bg_scaled;
};

} // namespace kelmora::gui
