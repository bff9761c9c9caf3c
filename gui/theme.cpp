#include "theme.h"

#include "drop_shadow.h"

#include "kelmora/build_config.h"
#include "platform/platform.h"

#include <QApplication>
#include <QGraphicsDropShadowEffect>
#include <QImage>
#include <QPaintEngine>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <string>

#ifdef KELMORA_PACKAGED_RESOURCES
// The compiled-in images live in this static library; registering them here also makes the
// linker keep them. Qt's macro must be used outside any namespace.
static void register_packaged_images()
{
    Q_INIT_RESOURCE(resources);
}
#endif

namespace kelmora::gui {

namespace {

std::optional<QString>& resource_base_override()
{
    static std::optional<QString> base;
    return base;
}

// The drop-down's 14 x 10 downward arrow as a PNG data URI (drawn by tools/make_artwork --arrow).
constexpr const char* drop_down_arrow_uri =
    "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAA4AAAAKCAYAAACE2W/HAAAAeklEQVR42mNgGBBQ++v/5Nqf//8Tg+"
    "t+/Z8E11j//z8LUHArERq3hP7/z4xia9n//7xAiQu4NNX8/H++4f9/HqxOrv/2Xwao6CkWjU9Bcnj92/DrvxFQ4RckTV+AYWBIVG"
    "DV/fjvC9TwF4Rrfvz3IS2kf/zPA2GqRyEA0jSuiZtJABUAAAAASUVORK5CYII=";

// The rules in the order they must apply, later ones refining earlier ones; the arrow's data URI
// goes between the two halves.
constexpr const char* rules_before_arrow = R"(QMainWindow {
    background-color: transparent;
    color: #e9f3fb;
    font-family: Segoe UI, Inter, Arial;
}
QWidget#window_root {
    background-color: #0e1116;
    background-image: url({BG_PATH});
    background-position: center center;
    background-repeat: no-repeat;
    border-radius: 16px;
}
QFrame#title_bar {
    background: qlineargradient(x1:0,y1:0,x2:1,y2:0, stop:0 #0b1219, stop:1 #101a23);
    border: 1px solid rgba(0,234,255,40);
    border-radius: 12px;
}
QLabel#window_title {
    color: #b7dffa;
    font-weight: 700;
    letter-spacing: 0.5px;
}
QPushButton#win_btn, QPushButton#win_btn_close {
    background: #0f1720;
    color: #d6f7ff;
    border: 1px solid rgba(0,234,255,60);
    border-radius: 6px;
}
QPushButton#win_btn:hover {
    background: #122333;
}
QPushButton#win_btn_close:hover {
    background: #2b1a22;
    border-color: #ff4d4d;
    color: #fff;
}
QFrame#card {
    background: rgba(18,20,27,180);
    border-radius: 22px;
    border: 1px solid rgba(0,234,255,40);
}
QPushButton#config_btn {
    background: qlineargradient(x1:0,y1:0,x2:1,y2:0, stop:0 #334155, stop:1 #3b485d);
    color: #e6eef6;
    border: 1px solid #475569;
    border-radius: 10px;
    padding: 8px 18px;
    font-weight: 600;
}
QPushButton#config_btn:hover {
    border-color: #00eaff;
    color: #ffffff;
}
QPushButton#config_btn:pressed {
    background: #2a3444;
}
QPushButton#download_minimap_btn {
    background: qlineargradient(x1:0,y1:0,x2:1,y2:0, stop:0 #00eaff, stop:1 #4af3ff);
    color: #0b1014;
    border: 1px solid rgba(0,234,255,120);
    border-radius: 12px;
    padding: 10px 22px;
    font-weight: 700;
    letter-spacing: 0.5px;
}
QPushButton#download_minimap_btn:hover {
    border-color: #7ff7ff;
}
QPushButton#download_minimap_btn:pressed {
    background: #00cfe6;
}
QPushButton#download_minimap_btn:disabled {
    background: #3a3f44;
    border-color: #3a3f44;
    color: #7f868c;
}
QPushButton#play_btn {
    background: qlineargradient(x1:0,y1:0,x2:0,y2:1, stop:0 #00eaff, stop:1 #09ffc9);
    color: #061017;
    border: 1px solid rgba(9,255,201,140);
    border-radius: 16px;
    padding: 14px 32px;
    font-weight: 900;
    font-size: 32px;
    letter-spacing: 1.2px;
}
QPushButton#play_btn:hover {
    background: qlineargradient(x1:0,y1:0,x2:0,y2:1, stop:0 #28fff1, stop:1 #4dffd7);
}
QPushButton#play_btn:pressed {
    padding-top: 15px;
    padding-bottom: 13px;
}
QComboBox#minimap_combo {
    background: #0f1722;
    color: #d7f9ff;
    border: 1px solid rgba(0,234,255,60);
    padding: 6px 32px 6px 16px;
    border-radius: 10px;
    min-width: 190px;
    text-align: center;
}
QComboBox#minimap_combo:hover {
    border-color: rgba(0,234,255,120);
}
QComboBox#minimap_combo::drop-down {
    width: 24px;
    border: none;
}
QComboBox#minimap_combo::down-arrow {
    image: url()";

constexpr const char* rules_after_arrow = R"();
    subcontrol-origin: padding;
    subcontrol-position: center right;
    width: 14px;
    height: 10px;
    margin-right: 8px;
}
QComboBox#minimap_combo QAbstractItemView {
    background: #0b1016;
    color: #dbfaff;
    selection-background-color: #133f55;
    selection-color: #eaffff;
    border: 1px solid #123344;
    outline: 0;
}
QLabel#status {
    color: #39ffb0;
    font-weight: 700;
    font-size: 14px;
}
QLabel#muted {
    color: #a5b4c0;
}
QProgressBar#progress_bar {
    height: 28px;
    border: 1px solid rgba(0,234,255,80);
    border-radius: 14px;
    background: rgba(8,12,16,180);
    text-align: center;
    font-weight: 700;
    font-size: 13px;
}
QProgressBar#progress_bar::chunk {
    background: qlineargradient(x1:0,y1:0,x2:1,y2:0, stop:0 #00eaff, stop:1 #7df9ff);
    border-radius: 13px;
}
QTextEdit#log_text {
    background: #0b0f14;
    color: #63ffa1;
    font-family: 'Consolas', monospace;
    font-size: 10px;
    border: 1px solid #0e1b26;
    border-radius: 8px;
}
)";

} // namespace

QString resource_path(const QStringList& components)
{
    const auto& override_base = resource_base_override();
    if (!override_base && build::packaged) {
#ifdef KELMORA_PACKAGED_RESOURCES
        static const bool registered = (register_packaged_images(), true);
        Q_UNUSED(registered);
#endif
        return QStringLiteral(":/") + components.join(QLatin1Char('/'));
    }
    std::string path = override_base ? override_base->toStdString() : std::string(build::source_dir);
    for (const QString& component : components) {
        path = platform::join_path(path, component.toStdString());
    }
    return QString::fromStdString(path);
}

void set_resource_base_for_testing(std::optional<QString> base)
{
    resource_base_override() = std::move(base);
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

const QString& style_sheet_template()
{
    static const QString text = QString::fromUtf8(rules_before_arrow) + QLatin1String(drop_down_arrow_uri) +
                                QString::fromUtf8(rules_after_arrow);
    return text;
}

QString themed_style_sheet(QString background_path)
{
    background_path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return QString(style_sheet_template()).replace(QStringLiteral("{BG_PATH}"), background_path);
}

} // namespace kelmora::gui
