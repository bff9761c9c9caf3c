#include "drop_shadow.h"

#include <QApplication>
#include <QGraphicsDropShadowEffect>
#include <QPaintEngine>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <vector>

namespace kelmora::gui {

namespace {

// The standard deviation of the Gaussian that a drop-shadow blur radius stands for, chosen so the
// shadow's fall-off matches the one of Qt's own drop-shadow effect.
constexpr double sigma_per_radius = 0.5;

// Below this many reduced pixels per standard deviation the reduction would show as blockiness.
constexpr double least_reduced_sigma = 3.0;

// Alpha values (0 to 1) of a picture, row after row.
struct Plane
{
    int width = 0;
    int height = 0;
    std::vector<float> values;

    float at(int x, int y) const
    {
        return x < 0 || y < 0 || x >= width || y >= height ? 0.0f : values[static_cast<size_t>(y) * width + x];
    }
};

// The picture's alpha averaged over blocks of factor x factor pixels.
Plane reduced_alpha(const QImage& picture, int factor)
{
    Plane plane;
    plane.width = (picture.width() + factor - 1) / factor;
    plane.height = (picture.height() + factor - 1) / factor;
    plane.values.assign(static_cast<size_t>(plane.width) * plane.height, 0.0f);
    for (int y = 0; y < picture.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
        float* row = plane.values.data() + static_cast<size_t>(y / factor) * plane.width;
        for (int x = 0; x < picture.width(); ++x) {
            row[x / factor] += static_cast<float>(qAlpha(line[x]));
        }
    }
    const float scale = 1.0f / (255.0f * static_cast<float>(factor * factor));
    for (float& value : plane.values) {
        value *= scale;
    }
    return plane;
}

// One box pass over count values spaced stride apart: each becomes the mean of the 2 * radius + 1
// values around it, those beyond either end counting as 0. A running sum keeps it linear.
void box_pass(float* values, int count, int stride, int radius, std::vector<float>& copy)
{
    copy.resize(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        copy[static_cast<size_t>(i)] = values[static_cast<ptrdiff_t>(i) * stride];
    }
    const float scale = 1.0f / static_cast<float>(2 * radius + 1);
    double sum = 0.0;
    for (int i = 0; i < std::min(radius, count); ++i) {
        sum += copy[static_cast<size_t>(i)];
    }
    for (int i = 0; i < count; ++i) {
        if (const int ahead = i + radius; ahead < count) {
            sum += copy[static_cast<size_t>(ahead)];
        }
        values[static_cast<ptrdiff_t>(i) * stride] = static_cast<float>(sum) * scale;
        if (i - radius >= 0) {
            sum -= copy[static_cast<size_t>(i - radius)];
        }
    }
}

// Three box passes along rows and along columns: close to a Gaussian of the given deviation.
void gaussian_blur(Plane& plane, double sigma)
{
    // Three passes of width w have the variance 3 (w^2 - 1) / 12.
    const int radius = std::max(0, static_cast<int>(std::lround((std::sqrt(4.0 * sigma * sigma + 1.0) - 1.0) / 2.0)));
    if (radius == 0) {
        return;
    }
    std::vector<float> copy;
    for (int pass = 0; pass < 3; ++pass) {
        for (int y = 0; y < plane.height; ++y) {
            box_pass(plane.values.data() + static_cast<size_t>(y) * plane.width, plane.width, 1, radius, copy);
        }
        for (int x = 0; x < plane.width; ++x) {
            box_pass(plane.values.data() + x, plane.height, plane.width, radius, copy);
        }
    }
}

// One piece of a line of target_size values fitted from a line of source_size: target values from
// target_start on take count source values from source_start (count 1 stands for a stretched one
// when target_count is larger).
struct Piece
{
    int target_start;
    int target_count;
    int source_start;
    int source_count;
};

// How a line is fitted: the first and the last half keep their own values, the middle repeats the
// centre (or is cut). At most three pieces, none empty.
std::vector<Piece> fitted_pieces(int target_size, int source_size)
{
    std::vector<Piece> pieces;
    const auto add = [&pieces](Piece piece) {
        if (piece.target_count > 0) {
            pieces.push_back(piece);
        }
    };
    if (target_size < source_size) {
        const int first = target_size / 2;
        const int last = target_size - first;
        add({0, first, 0, first});
        add({first, last, source_size - last, last});
        return pieces;
    }
    const int centre = source_size / 2;
    add({0, centre, 0, centre});
    add({centre, target_size - source_size, centre, 1});
    add({target_size - (source_size - centre), source_size - centre, centre, source_size - centre});
    return pieces;
}

} // namespace

QImage blurred_shadow(const QImage& picture, qreal radius, QColor color, QPointF offset)
{
    QImage shadow(picture.size(), QImage::Format_ARGB32_Premultiplied);
    shadow.fill(Qt::transparent);
    if (picture.isNull()) {
        return shadow;
    }
    const QImage source =
        picture.format() == QImage::Format_ARGB32_Premultiplied || picture.format() == QImage::Format_ARGB32
            ? picture
            : picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);

    const double sigma = std::max(0.0, static_cast<double>(radius)) * sigma_per_radius;
    const int factor = std::max(1, static_cast<int>(sigma / least_reduced_sigma));
    Plane plane = reduced_alpha(source, factor);
    gaussian_blur(plane, sigma / factor);

    // Back to full size, moved by the offset: each pixel lies between four values of the reduced
    // plane and takes their bilinear mean. Where each column falls is the same on every row.
    const double inverse = 1.0 / factor;
    std::vector<int> lefts(static_cast<size_t>(shadow.width()));
    std::vector<float> acrosses(lefts.size());
    for (int x = 0; x < shadow.width(); ++x) {
        const double u = (x + 0.5 - offset.x()) * inverse - 0.5;
        lefts[static_cast<size_t>(x)] = static_cast<int>(std::floor(u));
        acrosses[static_cast<size_t>(x)] = static_cast<float>(u - std::floor(u));
    }
    // The colour premultiplied by its own alpha, in 0 to 255 per channel.
    const auto strength = static_cast<float>(color.alphaF());
    const float red = static_cast<float>(color.red()) * strength;
    const float green = static_cast<float>(color.green()) * strength;
    const float blue = static_cast<float>(color.blue()) * strength;
    const float opacity = 255.0f * strength;
    // One row of the plane interpolated between two of its rows, with a zero on either side.
    std::vector<float> row(static_cast<size_t>(plane.width) + 2);
    for (int y = 0; y < shadow.height(); ++y) {
        const double v = (y + 0.5 - offset.y()) * inverse - 0.5;
        const int top = static_cast<int>(std::floor(v));
        const auto down = static_cast<float>(v - top);
        bool empty = true;
        for (int i = 0; i < plane.width; ++i) {
            const float value = plane.at(i, top) * (1 - down) + plane.at(i, top + 1) * down;
            row[static_cast<size_t>(i) + 1] = value;
            empty = empty && value <= 0;
        }
        if (empty) {
            continue;
        }
        auto* line = reinterpret_cast<QRgb*>(shadow.scanLine(y));
        for (int x = 0; x < shadow.width(); ++x) {
            const int left = lefts[static_cast<size_t>(x)];
            const float across = acrosses[static_cast<size_t>(x)];
            const float alpha =
                std::clamp(row[static_cast<size_t>(std::clamp(left + 1, 0, plane.width + 1))] * (1 - across) +
                               row[static_cast<size_t>(std::clamp(left + 2, 0, plane.width + 1))] * across,
                           0.0f, 1.0f);
            if (alpha > 0) {
                // Rounds to nearest: the values are never negative, and std::lround would be a call per pixel.
                const auto channel = [alpha](float value) {
                    return static_cast<int>(value * alpha + 0.5f); // NOLINT(bugprone-incorrect-roundings)
                };
                line[x] = qRgba(channel(red), channel(green), channel(blue), channel(opacity));
            }
        }
    }
    return shadow;
}

void draw_resized_shadow(QPainter& painter, QPointF at, const QImage& shadow, QSize size)
{
    if (shadow.isNull() || size.isEmpty()) {
        return;
    }
    const qreal ratio = shadow.devicePixelRatio();
    if (size == shadow.size()) {
        painter.drawImage(QRectF(at, QSizeF(size) / ratio), shadow, QRectF(shadow.rect()));
        return;
    }
    // A stretched piece repeats one row or column: the nearest pixel, never a blend with its neighbours.
    const bool smooth = painter.testRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    const std::vector<Piece> columns = fitted_pieces(size.width(), shadow.width());
    const std::vector<Piece> rows = fitted_pieces(size.height(), shadow.height());
    for (const Piece& row : rows) {
        for (const Piece& column : columns) {
            const QRectF target(at.x() + column.target_start / ratio, at.y() + row.target_start / ratio,
                                column.target_count / ratio, row.target_count / ratio);
            painter.drawImage(target, shadow,
                              QRectF(column.source_start, row.source_start, column.source_count, row.source_count));
        }
    }
    painter.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
}

namespace {

// Pixels for pictures drawn and dropped within one repaint, kept from one repaint to the next. A
// fresh picture of a few hundred kilobytes each time comes from newly mapped memory, and touching
// it costs a page fault per 4 KiB: more than drawing into it.
class ScratchImage
{
public:
    // A picture of the given size over the kept pixels, valid until the next call; its content is
    // left from earlier use. Room is added with some to spare, untouched until a picture needs it.
    QImage image(QSize size)
    {
        const qsizetype line = static_cast<qsizetype>(size.width()) * 4;
        if (line * size.height() > storage_.sizeInBytes()) {
            storage_ = QImage(size.width(), size.height() + size.height() / 2, format);
        }
        return QImage(storage_.bits(), size.width(), size.height(), line, format);
    }

    // Keeps the pixels of a picture that is no longer needed once dropped, when it has more room:
    // memory already touched.
    void adopt(const QImage& picture)
    {
        if (picture.format() == format && picture.sizeInBytes() > storage_.sizeInBytes()) {
            storage_ = picture;
        }
    }

private:
    static constexpr QImage::Format format = QImage::Format_ARGB32_Premultiplied;
    QImage storage_;
};

// A drop shadow that blurs its widget's outline once and reuses the result, and that redraws only
// the part of its widget being repainted. The plain effect renders the whole widget into a pixmap
// and blurs it on every repaint: for the large card that costs more than a frame each time a status
// text or progress value inside it changes (the progress bar even repaints at once).
//
// The shadow comes from the widget as first painted: content that changes inside its outline does
// not move it, and when the widget only grows or shrinks (the card when its progress bar appears)
// the shadow is fitted to the new size rather than blurred again. A new radius, colour, offset or
// pixel ratio blurs anew. The widget's own drawing still goes through a pixmap, as with the plain
// effect, since a shadowed widget inside this one (PLAY in the card) needs a device of its own; its
// pixels are kept from one repaint to the next.
class CachedDropShadow : public QGraphicsDropShadowEffect
{
public:
    using QGraphicsDropShadowEffect::QGraphicsDropShadowEffect;

protected:
    void draw(QPainter* painter) override
    {
        if (blurRadius() <= 0 && offset().isNull()) {
            drawSource(painter);
            return;
        }
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatio() : 1.0;
        const Look look{ratio, blurRadius(), color(), offset()};
        // The whole widget, when it had to be drawn for a new blur: then it is drawn from that.
        QPixmap whole;
        QPoint position;
        if (blurred_.isNull() || look != look_) {
            whole = sourcePixmap(Qt::DeviceCoordinates, &position, PadToEffectiveBoundingRect);
            if (whole.isNull()) {
                return;
            }
            const QImage picture = whole.toImage();
            blurred_ = blurred_shadow(picture, blurRadius() * ratio, color(), offset() * ratio);
            // Later repaints draw parts of the widget within that room.
            scratch_.adopt(picture);
            blurred_.setDevicePixelRatio(ratio);
            look_ = look;
        }
        // Where the padded widget lies on the device, as sourcePixmap() would place it.
        const QRect area = boundingRectFor(sourceBoundingRect(Qt::DeviceCoordinates)).toAlignedRect();
        const QSize size = (QSizeF(area.size()) * ratio).toSize();
        const QTransform transform = painter->worldTransform();
        painter->setWorldTransform(QTransform());
        draw_resized_shadow(*painter, area.topLeft(), blurred_, size);
        if (!whole.isNull()) {
            painter->drawPixmap(position, whole);
            painter->setWorldTransform(transform);
            return;
        }
        painter->setWorldTransform(transform);
        draw_widget_part(painter, ratio);
    }

private:
    // The widget carrying this effect, found once among the application's widgets.
    QWidget* widget()
    {
        if (!widget_) {
            const auto widgets = QApplication::allWidgets();
            const auto found = std::find_if(widgets.begin(), widgets.end(),
                                            [this](QWidget* each) { return each->graphicsEffect() == this; });
            widget_ = found == widgets.end() ? nullptr : *found;
        }
        return widget_;
    }

    // Draws what is being repainted of the widget (the painter's system clip), through a pixmap of
    // that part only. The whole widget when the part cannot be told.
    void draw_widget_part(QPainter* painter, qreal ratio)
    {
        QWidget* const source = widget();
        const QTransform& transform = painter->worldTransform();
        if (!source || transform.type() > QTransform::TxTranslate) {
            QPoint position;
            const QPixmap whole = sourcePixmap(Qt::DeviceCoordinates, &position, NoPad);
            const QTransform kept = painter->worldTransform();
            painter->setWorldTransform(QTransform());
            painter->drawPixmap(position, whole);
            painter->setWorldTransform(kept);
            return;
        }
        // The system clip is in device pixels; the painter maps the widget's coordinates onto the
        // device by a translation.
        QRect part = source->rect();
        if (const QPaintEngine* engine = painter->paintEngine(); engine && !engine->systemClip().isEmpty()) {
            const QRect clip = engine->systemClip().boundingRect();
            const QRectF logical(QPointF(clip.topLeft()) / ratio, QSizeF(clip.size()) / ratio);
            part &= logical.translated(-transform.dx(), -transform.dy()).toAlignedRect();
        }
        if (part.isEmpty()) {
            return;
        }
        QImage pixels = scratch_.image((QSizeF(part.size()) * ratio).toSize());
        pixels.setDevicePixelRatio(ratio);
        pixels.fill(Qt::transparent);
        source->render(&pixels, QPoint(), QRegion(part), QWidget::DrawChildren);
        painter->drawImage(part.topLeft(), pixels);
    }

    struct Look
    {
        qreal ratio = 0;
        qreal radius = 0;
        QColor color;
        QPointF offset;

        bool operator==(const Look& other) const = default;
    };

    QPointer<QWidget> widget_;
    Look look_;
    QImage blurred_; // as blurred from the widget's pixels
    ScratchImage scratch_;
};

} // namespace

QGraphicsDropShadowEffect* shadow(int radius, QColor color, QPoint offset)
{
    auto* effect = new CachedDropShadow;
    effect->setBlurRadius(radius);
    effect->setColor(color);
    effect->setOffset(offset);
    return effect;
}

} // namespace kelmora::gui
