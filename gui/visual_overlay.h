#pragma once

#include <QWidget>

class QTimer;

namespace kelmora::gui {

// An animated scan-line overlay: faint cyan lines drifting down and a magenta band sweeping
// across, inside a rounded area inset by 12 pixels. It lets every mouse event through. The main
// window does not use it; it is ready for any panel that wants the effect.
class VisualOverlay : public QWidget
{
    Q_OBJECT

public:
    explicit VisualOverlay(QWidget* parent = nullptr);

    // The animation step, 0 to 11; advanced every 60 ms.
    int phase() const { return phase_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void _tick();

    int phase_ = 0;
    QTimer* timer_;
};

} // namespace kelmora::gui
