#pragma once

#include <QFrame>
#include <QPoint>

#include <optional>

class QLabel;
class QPushButton;

namespace kelmora::gui {

// The frameless window's own title bar: icon, title, minimise and close buttons. A left-button
// drag on the bar (not on its buttons) moves the window.
class TitleBar : public QFrame
{
    Q_OBJECT

public:
    // The bar becomes a child of the window that it moves, minimises and closes.
    explicit TitleBar(QWidget* window);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QWidget* window_;
    // Where the cursor grabbed the window, relative to its top-left corner, while a drag runs.
    std::optional<QPoint> _drag_pos;
    QLabel* icon_label;
    QLabel* title_label;
    QPushButton* min_btn;
    QPushButton* close_btn;
};

} // namespace kelmora::gui
