// Draws the launcher's own artwork with QPainter, deterministically (fixed shapes, a fixed
// pseudo-random sequence for the stars), so the committed pictures can be made again at any time:
//
//   make_artwork <images-folder>          writes background-artwork.png, logo-universal.png and
//                                         drop-down-arrow.png
//   make_artwork --check <images-folder>  exits 1 when the pictures there differ from what it draws
//
// Colours follow the window's theme: #00eaff and #09ffc9 neon on #0e1116, with magenta accents.

#include <QColor>
#include <QFile>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QRadialGradient>
#include <QString>
#include <QStringList>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>

namespace {

constexpr int art_width = 700;
constexpr int art_height = 600;
constexpr int logo_size = 256;

const QColor cyan(0x00, 0xea, 0xff);
const QColor mint(0x09, 0xff, 0xc9);
const QColor magenta(0xff, 0x2b, 0xd6);
const QColor night(0x0e, 0x11, 0x16);

// Takes the colour by value and overwrites its alpha rather than scaling it, so an incoming
// translucency is discarded.
QColor with_alpha(QColor color, int alpha)
{
    color.setAlpha(alpha);
    return color;
}

// A small linear congruential generator: the same stars on every machine.
class Sequence
{
public:
    // Any seed gives a repeatable sequence. The stars depend only on this seed and on how many
    // times next() is called.
    explicit Sequence(std::uint32_t seed) : state_(seed) {}
    double next()
    {
        // Unsigned arithmetic wraps modulo 2^32, so the sequence is the same on every compiler and
        // platform.
        state_ = state_ * 1664525u + 1013904223u;
        // Keeps the top 24 bits and divides by 2^24, giving a value in [0, 1). For example, seed 0
        // steps to 1013904223; shifted right by 8 that is 3960563, which is about 0.236.
        return static_cast<double>(state_ >> 8) / static_cast<double>(1u << 24);
    }

private:
    std::uint32_t state_;
};

// A line drawn several times, wide and faint to narrow and bright, so it seems to glow.
void glow_path(QPainter& painter, const QPainterPath& path, const QColor& color, double width)
{
    painter.setBrush(Qt::NoBrush);
    // Four halo passes go from widest and faintest to narrowest and strongest: for width 1.0 the
    // pens are 13 px at alpha 26, 10 at 42, 7 at 58 and 4 at 74, then the core at width 1.0.
    // with_alpha replaces any alpha the caller gave, so only the core keeps it.
    for (int pass = 4; pass >= 1; --pass) {
        QPen pen(with_alpha(color, 26 + (4 - pass) * 16), width + pass * 3.0);
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        painter.setPen(pen);
        painter.drawPath(path);
    }
    QPen core(color, width);
    core.setCapStyle(Qt::RoundCap);
    core.setJoinStyle(Qt::RoundJoin);
    painter.setPen(core);
    painter.drawPath(path);
}

void draw_sky(QPainter& painter, double horizon)
{
    QLinearGradient sky(0, 0, 0, horizon);
    sky.setColorAt(0.0, QColor(0x07, 0x09, 0x0e));
    sky.setColorAt(0.55, night);
    sky.setColorAt(1.0, QColor(0x1a, 0x10, 0x2a));
    painter.fillRect(QRectF(0, 0, art_width, horizon), sky);

    // The star field is fixed by this seed and by the exact order of next() calls below.
    // Reordering or adding a call moves every later star, and --check will then report the
    // background as changed.
    Sequence random(0x4b454c4du);
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < 140; ++i) {
        const double x = random.next() * art_width;
        // Stars stop 20 px above the horizon. Each size is a radius between 0.6 and 2.0, and each
        // alpha is between 60 and 209.
        const double y = random.next() * (horizon - 20);
        const double size = 0.6 + random.next() * 1.4;
        const int alpha = 60 + static_cast<int>(random.next() * 150);
        // A second number is drawn only when the first is at least 0.2. A star therefore uses five
        // or six values, about 20% are magenta, and the rest split evenly between cyan and pale
        // blue.
        const QColor tint = random.next() < 0.2 ? magenta : (random.next() < 0.5 ? cyan : QColor(220, 240, 255));
        painter.setBrush(with_alpha(tint, alpha));
        painter.drawEllipse(QPointF(x, y), size, size);
    }
}

// A low neon sun behind the logo: a gradient disc cut by widening bands towards the horizon.
void draw_sun(QPainter& painter, QPointF centre, double radius, double horizon)
{
    // The halo reaches out to 2.2 radii and fades to transparent. It is painted over the whole sky
    // rectangle but never below the horizon.
    QRadialGradient halo(centre, radius * 2.2);
    halo.setColorAt(0.0, with_alpha(magenta, 90));
    halo.setColorAt(0.45, with_alpha(QColor(0x8a, 0x2b, 0xff), 40));
    halo.setColorAt(1.0, with_alpha(night, 0));
    painter.setPen(Qt::NoPen);
    painter.setBrush(halo);
    painter.drawRect(QRectF(0, 0, art_width, horizon));

    QPainterPath disc;
    disc.addEllipse(centre, radius, radius);
    QPainterPath bands;
    for (int band = 0; band < 6; ++band) {
        // Bands start 0.12 radius below the centre, so the top half of the disc stays whole. With
        // the centre at 128 and radius 100, the tops are at 140, 155, …, 215 and the heights grow
        // from 3 to 14 px.
        const double top = centre.y() + radius * (0.12 + band * 0.15);
        bands.addRect(QRectF(centre.x() - radius, top, radius * 2, 3.0 + band * 2.2));
    }
    QPainterPath above_horizon;
    above_horizon.addRect(QRectF(0, 0, art_width, horizon));
    QLinearGradient fill(centre.x(), centre.y() - radius, centre.x(), centre.y() + radius);
    fill.setColorAt(0.0, QColor(0xff, 0x6a, 0xe8));
    fill.setColorAt(0.55, magenta);
    fill.setColorAt(1.0, QColor(0x7a, 0x1c, 0xff));
    painter.setBrush(fill);
    // The bands are cut out before the result is clipped to the sky, so the gaps show the halo and
    // sky behind the disc.
    painter.drawPath(disc.subtracted(bands).intersected(above_horizon));
}

// Two ranges of mountains with a cyan rim along the nearer one.
void draw_mountains(QPainter& painter, double horizon)
{
    // Each ridge is closed along the horizon, from x = 0 to art_width, so it fills solidly down to
    // where the grid begins.
    const auto ridge = [&](const std::vector<QPointF>& peaks) {
        QPainterPath path(QPointF(0, horizon));
        for (const QPointF& peak : peaks) {
            path.lineTo(peak);
        }
        path.lineTo(art_width, horizon);
        path.closeSubpath();
        return path;
    };
    const QPainterPath far = ridge({{0, horizon - 40},
                                    {70, horizon - 78},
                                    {130, horizon - 52},
                                    {210, horizon - 104},
                                    {265, horizon - 62},
                                    {330, horizon - 38},
                                    {390, horizon - 44},
                                    {440, horizon - 66},
                                    {500, horizon - 112},
                                    {570, horizon - 60},
                                    {640, horizon - 90},
                                    {700, horizon - 48}});
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x12, 0x16, 0x24));
    painter.drawPath(far);

    const QPainterPath near = ridge({{0, horizon - 22},
                                     {55, horizon - 44},
                                     {120, horizon - 18},
                                     {175, horizon - 58},
                                     {240, horizon - 26},
                                     {300, horizon - 12},
                                     {400, horizon - 12},
                                     {460, horizon - 34},
                                     {525, horizon - 64},
                                     {590, horizon - 24},
                                     {650, horizon - 46},
                                     {700, horizon - 20}});
    // The near range is drawn after the far one so that it covers it.
    painter.setBrush(QColor(0x09, 0x0d, 0x15));
    painter.drawPath(near);

    // The rim starts at the first peak rather than at the start point on the horizon. It stops
    // before the closing elements, so only the ridge line glows, not the base along the horizon.
    QPainterPath rim(near.elementAt(1));
    for (int i = 2; i < near.elementCount() - 2; ++i) {
        rim.lineTo(near.elementAt(i));
    }
    glow_path(painter, rim, with_alpha(cyan, 120), 1.0);
}

// A perspective grid on the ground, fading into the distance.
void draw_grid(QPainter& painter, double horizon)
{
    QLinearGradient ground(0, horizon, 0, art_height);
    ground.setColorAt(0.0, QColor(0x10, 0x0c, 0x1e));
    ground.setColorAt(1.0, QColor(0x05, 0x08, 0x0d));
    painter.fillRect(QRectF(0, horizon, art_width, art_height - horizon), ground);

    const QPointF vanishing(art_width / 2.0, horizon);
    // The bottoms of the 29 lines are 70 px apart and run from x = -630 to 1330. The outer lines
    // leave through the sides of the image, which keeps the fan wider than the frame. i % 4 is 0
    // for -4, -8 and so on as well, so mint lines sit symmetrically about the centre.
    for (int i = -14; i <= 14; ++i) {
        const QPointF bottom(vanishing.x() + i * 70.0, art_height);
        QLinearGradient fade(vanishing, bottom);
        fade.setColorAt(0.0, with_alpha(cyan, 0));
        fade.setColorAt(1.0, with_alpha(i % 4 == 0 ? mint : cyan, 150));
        painter.setPen(QPen(QBrush(fade), 1.2));
        painter.drawLine(vanishing, bottom);
    }
    for (int row = 1; row <= 12; ++row) {
        const double depth = row / 12.0;
        // Squaring the depth crowds rows towards the horizon. With horizon 250, row 1 is at about
        // 252.4, row 6 at 337.5 and row 12 at 600, the bottom edge. Alpha rises to 160 and width
        // to 2 px with nearness.
        const double y = horizon + (art_height - horizon) * depth * depth;
        painter.setPen(QPen(with_alpha(cyan, static_cast<int>(30 + 130 * depth)), 1.0 + depth));
        painter.drawLine(QPointF(0, y), QPointF(art_width, y));
    }
    // The horizon line itself.
    QLinearGradient line(0, 0, art_width, 0);
    line.setColorAt(0.0, with_alpha(magenta, 40));
    line.setColorAt(0.5, with_alpha(QColor(0xff, 0x9c, 0xf0), 230));
    line.setColorAt(1.0, with_alpha(magenta, 40));
    painter.setPen(QPen(QBrush(line), 2.0));
    painter.drawLine(QPointF(0, horizon), QPointF(art_width, horizon));
}

void draw_vignette(QPainter& painter)
{
    // The centre sits slightly below the sky's middle, at (350, 252), with radius 525. Everything
    // inside 0.55 of the radius, about 289 px, is left untouched.
    QRadialGradient vignette(QPointF(art_width / 2.0, art_height * 0.42), art_width * 0.75);
    vignette.setColorAt(0.55, with_alpha(Qt::black, 0));
    vignette.setColorAt(1.0, with_alpha(Qt::black, 170));
    painter.setPen(Qt::NoPen);
    painter.setBrush(vignette);
    painter.drawRect(QRectF(0, 0, art_width, art_height));
}

QImage background_artwork()
{
    // The format has no alpha, so png_bytes writes this one as three-byte RGB.
    QImage image(art_width, art_height, QImage::Format_RGB32);
    image.fill(night);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // One horizon value is shared by every layer. The layers are painted in order: sky, sun over
    // sky, mountains over the sun's base, ground grid, then vignette over everything.
    const double horizon = 250;
    draw_sky(painter, horizon);
    draw_sun(painter, QPointF(art_width / 2.0, 128), 100, horizon);
    draw_mountains(painter, horizon);
    draw_grid(painter, horizon);
    draw_vignette(painter);
    return image;
}

QPolygonF hexagon(QPointF centre, double radius)
{
    QPolygonF points;
    for (int corner = 0; corner < 6; ++corner) {
        // Starting at 30° and stepping 60° puts corners at 90° and 270°. Because y grows downward,
        // these corners point straight down and up, and the flat sides are left and right.
        const double angle = M_PI / 6.0 + corner * M_PI / 3.0;
        points << QPointF(centre.x() + radius * std::cos(angle), centre.y() + radius * std::sin(angle));
    }
    // Repeating the first corner closes the outline. A polygon added to a path then strokes its
    // last side like the others.
    points << points.front();
    return points;
}

// The emblem: a neon hexagon around a "K" drawn as strokes, a magenta gem at its joint.
QImage logo_emblem()
{
    QImage image(logo_size, logo_size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre(logo_size / 2.0, logo_size / 2.0);

    QPainterPath outer;
    // Radius 112 about centre 128 spans y = 16 to 240, which is the range of the plate gradient
    // below. Even the widest glow pass, 17 px, stays inside the 256 px image.
    outer.addPolygon(hexagon(centre, 112));
    QLinearGradient plate(0, 16, 0, logo_size - 16);
    plate.setColorAt(0.0, QColor(0x14, 0x1c, 0x28));
    plate.setColorAt(1.0, QColor(0x08, 0x0c, 0x12));
    painter.setPen(Qt::NoPen);
    painter.setBrush(plate);
    painter.drawPath(outer);

    QLinearGradient neon(0, 0, logo_size, logo_size);
    neon.setColorAt(0.0, cyan);
    neon.setColorAt(1.0, mint);
    glow_path(painter, outer, cyan, 5.0);
    QPainterPath inner;
    inner.addPolygon(hexagon(centre, 94));
    painter.setPen(QPen(with_alpha(mint, 110), 1.5));
    painter.drawPath(inner);

    // The stem is at x = 91. Both arms meet at (103, 128), which is also the centre of the gem, so
    // the gem covers the joint.
    QPainterPath letter;
    letter.moveTo(91, 70);
    letter.lineTo(91, 186);
    letter.moveTo(165, 70);
    letter.lineTo(103, 128);
    letter.lineTo(165, 186);
    glow_path(painter, letter, mint, 4.0);
    // The wide gradient stroke goes over its own glow. It uses the diagonal cyan-to-mint gradient
    // across the whole image, so the colour shifts along the letter.
    painter.setPen(QPen(QBrush(neon), 12, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(letter);

    QPainterPath gem;
    gem.moveTo(103, 112);
    gem.lineTo(117, 128);
    gem.lineTo(103, 144);
    gem.lineTo(89, 128);
    gem.closeSubpath();
    // The gem is drawn last so that its glow and fill sit on top of the letter strokes.
    glow_path(painter, gem, magenta, 1.5);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xff, 0x6a, 0xe8));
    painter.drawPath(gem);
    return image;
}

// The drop-down's 14 x 10 downward arrow (the theme's QComboBox::down-arrow).
QImage drop_down_arrow()
{
    QImage image(14, 10, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x7d, 0xf9, 0xff));
    // The triangle is inset by one pixel at the sides and top, so its anti-aliased edges stay
    // inside the 14 × 10 image.
    painter.drawPolygon(QPolygonF({QPointF(1, 2), QPointF(13, 2), QPointF(7, 9)}));
    return image;
}

// Qt's PNG writer filters rows adaptively, and undoing the Average and Paeth filters is the
// slow part of decoding. Rows stored unfiltered decode in about half the time at much the same
// size, and the artwork is decoded on every start of the launcher, so the pictures are written here.
quint32 crc32(const QByteArray& bytes)
{
    // The table is built once, on first call. Each entry is the byte's remainder under the
    // reflected CRC-32 polynomial that PNG chunks use.
    static const auto table = [] {
        std::array<quint32, 256> entries{};
        for (quint32 n = 0; n < 256; ++n) {
            quint32 c = n;
            for (int k = 0; k < 8; ++k) {
                c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
            }
            entries[n] = c;
        }
        return entries;
    }();
    // The register starts at all ones and is inverted at the end, as PNG's CRC requires.
    quint32 crc = 0xffffffffu;
    for (const char byte : bytes) {
        crc = table[(crc ^ static_cast<quint8>(byte)) & 0xff] ^ (crc >> 8);
    }
    return crc ^ 0xffffffffu;
}

void append_u32(QByteArray& out, quint32 value)
{
    // Writes most significant byte first, the network byte order PNG uses: for example, 700
    // becomes 00 00 02 BC.
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.append(static_cast<char>((value >> shift) & 0xff));
    }
}

void append_chunk(QByteArray& png, const char* type, const QByteArray& data)
{
    // The CRC covers the four type bytes and the data but not the length field, so the length is
    // written separately in front.
    const QByteArray body = QByteArray(type, 4) + data;
    append_u32(png, static_cast<quint32>(data.size()));
    png += body;
    append_u32(png, crc32(body));
}

// An 8-bit RGB (opaque images) or RGBA PNG with unfiltered rows, compressed at zlib's level 9.
QByteArray png_bytes(const QImage& source)
{
    const bool alpha = source.hasAlphaChannel();
    // RGBA8888 is stored byte by byte as R, G, B, A on any endianness and is not premultiplied,
    // which matches PNG's sample layout. This is why the premultiplied logo and arrow are
    // converted.
    const QImage image = source.convertToFormat(alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    QByteArray rows;
    const int row_bytes = image.width() * (alpha ? 4 : 3);
    for (int y = 0; y < image.height(); ++y) {
        rows.append('\0'); // filter type None
        // Only row_bytes are copied rather than bytesPerLine(), because scanlines can be padded.
        // The background gives 600 rows of 1 + 2100 bytes.
        rows.append(reinterpret_cast<const char*>(image.constScanLine(y)), row_bytes);
    }

    QByteArray header;
    append_u32(header, static_cast<quint32>(image.width()));
    append_u32(header, static_cast<quint32>(image.height()));
    header.append(static_cast<char>(8));             // bits per channel
    header.append(static_cast<char>(alpha ? 6 : 2)); // colour type: RGBA or RGB
    header.append(QByteArray(3, '\0'));              // deflate, adaptive filtering method, no interlace

    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    append_chunk(png, "IHDR", header);
    append_chunk(png, "IDAT", qCompress(rows, 9).mid(4)); // qCompress prefixes the zlib stream with its length
    // IEND has no data, so it is only its length, type and CRC.
    append_chunk(png, "IEND", QByteArray());
    return png;
}

struct Picture
{
    // Each entry names the file and the function that draws it. Writing and checking both go
    // through this one table, so a picture added here is covered by both modes.
    const char* file_name;
    std::function<QImage()> draw;
};

const Picture pictures[] = {
    {"background-artwork.png", background_artwork},
    {"logo-universal.png", logo_emblem},
    {"drop-down-arrow.png", drop_down_arrow},
};

int write_pictures(const QString& folder)
{
    for (const auto& picture : pictures) {
        const QString path = folder + QLatin1Char('/') + QLatin1String(picture.file_name);
        QFile file(path);
        // Writing stops at the first file that fails. Files before it have already been replaced,
        // because each file is truncated on opening.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(png_bytes(picture.draw())) < 0) {
            std::fprintf(stderr, "Could not write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}

int check_pictures(const QString& folder)
{
    int result = 0;
    for (const auto& picture : pictures) {
        const QString path = folder + QLatin1Char('/') + QLatin1String(picture.file_name);
        // Pixels are compared, not bytes, after both sides are brought to the same format. A file
        // holding the same pixels from another PNG encoder therefore passes.
        const QImage drawn = picture.draw().convertToFormat(QImage::Format_ARGB32);
        // A missing or unreadable file loads as a null image, which never equals a drawn one, so
        // it is reported as differing.
        const QImage stored = QImage(path).convertToFormat(QImage::Format_ARGB32);
        if (stored != drawn) {
            std::fprintf(stderr, "%s differs from what make_artwork draws; run make_artwork %s\n", qPrintable(path),
                         qPrintable(folder));
            // The loop goes on after a mismatch so that every stale picture is listed in one run.
            result = 1;
        }
    }
    return result;
}

} // namespace

int main(int argc, char* argv[])
{
    // Painting on images needs no application object, so this runs without a display.
    QStringList arguments;
    // argv[0] is kept, so one folder argument gives a list of size 2, and "--check" with a folder
    // gives size 3.
    for (int i = 0; i < argc; ++i) {
        arguments << QString::fromLocal8Bit(argv[i]);
    }
    if (arguments.size() == 3 && arguments[1] == QLatin1String("--check")) {
        return check_pictures(arguments[2]);
    }
    // A lone argument starting with '-' is treated as a misspelled option rather than a folder
    // name. It falls through to the usage message.
    if (arguments.size() == 2 && !arguments[1].startsWith(QLatin1Char('-'))) {
        return write_pictures(arguments[1]);
    }
    std::fprintf(stderr, "usage: make_artwork <images-folder> | --check <images-folder>\n");
    // Exit code 2 separates wrong usage from 1, which means a failed write or a mismatch.
    return 2;
}
