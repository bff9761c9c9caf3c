#include "drop_shadow.h"
#include "theme.h"

#include <gtest/gtest.h>

#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QWidget>

#include <cstdlib>
#include <memory>

namespace kelmora::gui {
namespace {

// A transparent picture with an opaque rectangle in it.
QImage panel_picture(QSize size, QRect panel)
{
    QImage picture(size, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    QPainter(&picture).fillRect(panel, Qt::white);
    return picture;
}

// The largest difference of one channel (qAlpha, qRed, ...) between two pictures of one size.
int largest_difference(const QImage& a, const QImage& b, int (*channel)(QRgb))
{
    EXPECT_EQ(a.size(), b.size());
    int largest = 0;
    for (int y = 0; y < std::min(a.height(), b.height()); ++y) {
        for (int x = 0; x < std::min(a.width(), b.width()); ++x) {
            largest = std::max(largest, std::abs(channel(a.pixel(x, y)) - channel(b.pixel(x, y))));
        }
    }
    return largest;
}

TEST(DropShadow, IsTheColourUnderThePanelMovedByTheOffsetFadingOutsideIt)
{
    const QImage picture = panel_picture(QSize(300, 240), QRect(60, 50, 180, 120));
    const QColor color(10, 20, 30, 200);
    const QImage shadow = blurred_shadow(picture, 24, color, QPointF(0, 12));
    ASSERT_EQ(shadow.size(), picture.size());

    // Deep inside the moved panel: the colour, premultiplied by its alpha.
    const QRgb inside = shadow.pixel(150, 122);
    EXPECT_EQ(qAlpha(inside), 200);
    EXPECT_NEAR(qRed(inside), 10 * 200 / 255, 1);
    EXPECT_NEAR(qBlue(inside), 30 * 200 / 255, 1);
    // Far outside: nothing. On the moved edges: about half, the same on either side.
    EXPECT_EQ(qAlpha(shadow.pixel(2, 2)), 0);
    EXPECT_EQ(qAlpha(shadow.pixel(297, 237)), 0);
    EXPECT_NEAR(qAlpha(shadow.pixel(150, 182)), 100, 12);
    EXPECT_NEAR(qAlpha(shadow.pixel(150, 62)), 100, 12);
    EXPECT_EQ(qAlpha(shadow.pixel(70, 122)), qAlpha(shadow.pixel(229, 122)));
    // It falls off steadily across an edge.
    for (int y = 182; y < 230; y += 4) {
        EXPECT_GE(qAlpha(shadow.pixel(150, y)), qAlpha(shadow.pixel(150, y + 4))) << y;
    }
    // The offset moves it: above the panel there is less shadow than below it.
    EXPECT_LT(qAlpha(shadow.pixel(150, 50)), qAlpha(shadow.pixel(150, 170)));

    EXPECT_EQ(blurred_shadow(panel_picture(QSize(40, 40), QRect()), 24, color, QPointF()).pixel(20, 20), 0u);
}

// A shadow fitted to a size, drawn on its own.
QImage resized_shadow(const QImage& shadow, QSize size)
{
    QImage picture(size, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    draw_resized_shadow(painter, QPointF(), shadow, size);
    return picture;
}

TEST(DropShadow, FittedToANewSizeItIsThePanelsShadowAtThatSize)
{
    const QColor color(0, 0, 0, 190);
    const QImage shadow = blurred_shadow(panel_picture(QSize(400, 300), QRect(60, 50, 280, 180)), 32, color, {0, 12});
    const struct
    {
        const char* name;
        QSize size;
        QRect panel;
    } cases[] = {
        {"taller", QSize(400, 330), QRect(60, 50, 280, 210)},
        {"shorter and wider", QSize(460, 280), QRect(60, 50, 340, 160)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QImage fresh = blurred_shadow(panel_picture(c.size, c.panel), 32, color, {0, 12});
        EXPECT_LE(largest_difference(resized_shadow(shadow, c.size), fresh, qAlpha), 2);
    }
    EXPECT_EQ(resized_shadow(shadow, shadow.size()), shadow);
}

// The effect as the window uses it: a panel with a label on a plain background.
struct ShadowedPanel
{
    QWidget window;
    QFrame* panel = new QFrame(&window);
    QLabel* label = new QLabel(QStringLiteral("one"), panel);

    explicit ShadowedPanel(int height)
    {
        window.resize(300, 260);
        window.setStyleSheet(QStringLiteral("QWidget { background: white; } QFrame { background: #4080c0; }"));
        panel->setGeometry(50, 40, 200, height);
        label->setGeometry(10, 10, 100, 20);
        panel->setGraphicsEffect(shadow(20, QColor(0, 0, 0, 200), QPoint(0, 10)));
        window.show();
    }
};

TEST(DropShadow, TheWindowShowsTheShadowUnderThePanelAndTheChangedContentOnIt)
{
    ShadowedPanel shown(100);
    const QImage before = shown.window.grab().toImage();
    // Just under the panel the background is darkened; far from it, it is not.
    EXPECT_LT(qRed(before.pixel(150, 146)), 200);
    EXPECT_EQ(before.pixel(150, 250), QColor(Qt::white).rgb());
    EXPECT_EQ(before.pixel(150, 100), QColor(0x40, 0x80, 0xc0).rgb());

    // New content is drawn; the panel grown and its shadow fitted match a panel made that size.
    shown.label->setText(QStringLiteral("two, longer"));
    shown.panel->resize(200, 130);
    ShadowedPanel made(130);
    made.label->setText(QStringLiteral("two, longer"));
    const QImage grown = shown.window.grab().toImage();
    EXPECT_NE(grown.copy(60, 50, 100, 20), before.copy(60, 50, 100, 20)) << "the label's new text shows";
    const QImage expected = made.window.grab().toImage();
    EXPECT_LE(largest_difference(grown, expected, qRed), 2);
    EXPECT_LE(largest_difference(grown, expected, qBlue), 2);
}

// Qt's warnings while it lives.
class WarningCapture
{
public:
    WarningCapture() { previous_ = qInstallMessageHandler(&WarningCapture::note); }
    ~WarningCapture() { qInstallMessageHandler(previous_); }
    WarningCapture(const WarningCapture&) = delete;
    WarningCapture& operator=(const WarningCapture&) = delete;

    static QStringList& warnings()
    {
        static QStringList noted;
        return noted;
    }

private:
    static void note(QtMsgType, const QMessageLogContext&, const QString& text) { warnings().append(text); }

    QtMessageHandler previous_ = nullptr;
};

TEST(DropShadow, AShadowedWidgetInsideDrawsAndARepaintOfAPartShowsItsNewContent)
{
    ShadowedPanel shown(100);
    auto* button = new QLabel(shown.panel);
    button->setStyleSheet(QStringLiteral("background: #00ff00;"));
    button->setGeometry(120, 30, 60, 30);
    button->setGraphicsEffect(shadow(10, QColor(0, 0, 0, 255), QPoint(0, 8)));
    button->show();

    WarningCapture capture;
    WarningCapture::warnings().clear();
    const QImage before = shown.window.grab().toImage();
    EXPECT_EQ(before.pixel(200, 85), QColor(0, 255, 0).rgb()) << "the inner widget is drawn";
    EXPECT_LT(qBlue(before.pixel(200, 105)), 0xc0 - 20) << "with its shadow under it, on the panel";

    // Only the label's part is drawn again, and it shows the label's new text.
    shown.label->setText(QStringLiteral("two, longer"));
    QImage repainted = before;
    const QRect part(shown.label->mapTo(&shown.window, QPoint()), shown.label->size());
    shown.window.render(&repainted, part.topLeft(), QRegion(part));
    EXPECT_NE(repainted.copy(part), before.copy(part));
    EXPECT_EQ(repainted.copy(QRect(0, part.bottom() + 1, 300, 100)),
              before.copy(QRect(0, part.bottom() + 1, 300, 100)));
    EXPECT_EQ(shown.window.grab().toImage().copy(part), repainted.copy(part)) << "as a whole repaint draws it";
    EXPECT_TRUE(WarningCapture::warnings().isEmpty())
        << WarningCapture::warnings().join(QLatin1Char('\n')).toStdString();
}

} // namespace
} // namespace kelmora::gui
