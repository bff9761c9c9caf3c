/*
 * A 60 ms timer steps the phase through 0 to 11 and repaints. Each paint, clipped to a rounded
 * rectangle inset by 12 pixels, draws faint lines every 6 pixels, shifted down by the phase, and a
 * translucent band a fifth of the width wide that slides right with it.
 */
#include "visual_overlay.h"

#include <QPainter>
#include <QPainterPath>
#include <QTimer>

namespace kelmora::gui {

VisualOverlay::VisualOverlay(QWidget* parent) : QWidget(parent), timer_(new QTimer(this))
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    timer_->setInterval(60);
    connect(timer_, &QTimer::timeout, this, &VisualOverlay::_tick);
    timer_->start();
}

void VisualOverlay::_tick()
{
    phase_ = (phase_ + 1) % 12;
    update();
}

void VisualOverlay::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    const int w = width();
    const int h = height();

    QPainterPath area;
    area.addRoundedRect(QRectF(rect().adjusted(12, 12, -12, -12)), 16, 16);
    painter.setClipPath(area);

    painter.setPen(QPen(QColor(0, 234, 255, 22), 1));
    for (int y = phase_ % 6; y < h; y += 6) {
        painter.drawLine(0, y, w, y);
    }

    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 0, 204, 18));
    const int band = static_cast<int>(w * 0.2);
    // The band moves 12 pixels per step and starts one band-width left of the edge; for w = 500,
    // band = 100 and phase 5, x = 60 % 600 - 100 = -40.
    const int x = ((phase_ * 12) % (w + band)) - band;
    painter.drawRect(x, 0, band, h);
}

} // namespace kelmora::gui
