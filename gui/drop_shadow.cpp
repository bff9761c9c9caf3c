#include "drop_shadow.h"

#include <QPainter>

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
        if (i + radius < count) {
            sum += copy[static_cast<size_t>(i + radius)];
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
    const float strength = static_cast<float>(color.alphaF());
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
                const auto channel = [alpha](float value) { return static_cast<int>(value * alpha + 0.5f); };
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

} // namespace kelmora::gui
