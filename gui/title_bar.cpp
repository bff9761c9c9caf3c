/*
 * Builds a frameless window's title bar and lets a drag on it move the window. The buttons are
 * wired straight to the window's showMinimized and close. The three mouse handlers share one
 * optional drag offset: a left press sets it, moves with the left button held use it, and any
 * release clears it.
 */
#include "title_bar.h"

#include "theme.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>

namespace kelmora::gui {

TitleBar::TitleBar(QWidget* window) : QFrame(window), window_(window)
{
    setObjectName(QStringLiteral("title_bar"));
    setFixedHeight(36);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 4, 8, 4);
    layout->setSpacing(8);

    icon_label = new QLabel(this);
    icon_label->setFixedSize(22, 22);
    const QString logo = resource_path({QStringLiteral("images"), QStringLiteral("logo-universal.png")});
    if (const QPixmap picture = QFileInfo::exists(logo) ? QPixmap(logo) : QPixmap(); !picture.isNull()) {
        icon_label->setPixmap(picture.scaled(22, 22, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    }
    layout->addWidget(icon_label);

    title_label = new QLabel(QStringLiteral("Quillmarsh Launcher"), this);
    title_label->setObjectName(QStringLiteral("window_title"));
    layout->addWidget(title_label);
    layout->addStretch(1);

    min_btn = new QPushButton(QStringLiteral("\u2013"), this);
    min_btn->setObjectName(QStringLiteral("win_btn"));
    min_btn->setFixedSize(28, 24);
    connect(min_btn, &QPushButton::clicked, window_, &QWidget::showMinimized);
    layout->addWidget(min_btn);

    close_btn = new QPushButton(QStringLiteral("\u2715"), this);
    close_btn->setObjectName(QStringLiteral("win_btn_close"));
    close_btn->setFixedSize(28, 24);
    connect(close_btn, &QPushButton::clicked, window_, &QWidget::close);
    layout->addWidget(close_btn);
}

void TitleBar::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        // Cursor and corner are both in global coordinates, so the same point of the window stays
        // under the cursor. Example: grabbing at global (350, 210) on a window at (300, 200)
        // stores (50, 10); a move to (400, 260) then puts the window at (350, 250).
        _drag_pos = event->globalPosition().toPoint() - window_->frameGeometry().topLeft();
        event->accept();
        return;
    }
    QFrame::mousePressEvent(event);
}

void TitleBar::mouseMoveEvent(QMouseEvent* event)
{
    if (_drag_pos && (event->buttons() & Qt::LeftButton)) {
        window_->move(event->globalPosition().toPoint() - *_drag_pos);
        event->accept();
        return;
    }
    QFrame::mouseMoveEvent(event);
}

void TitleBar::mouseReleaseEvent(QMouseEvent* event)
{
    // Cleared on every release, so a later move needs a new left press before it drags again.
    _drag_pos.reset();
    QFrame::mouseReleaseEvent(event);
}

} // namespace kelmora::gui
