#include "inline_images.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QRegularExpression>
#include <QResource>

#include <map>
#include <memory>

namespace kelmora::gui {

namespace {

constexpr auto inline_root = "/kelmora-inline";

void append_u16(QByteArray& out, quint16 value)
{
    out.append(static_cast<char>(value >> 8));
    out.append(static_cast<char>(value & 0xff));
}

void append_u32(QByteArray& out, quint32 value)
{
    append_u16(out, static_cast<quint16>(value >> 16));
    append_u16(out, static_cast<quint16>(value & 0xffff));
}

// The hash Qt's resource tree keys its names by.
quint32 resource_name_hash(const QString& name)
{
    quint32 hash = 0;
    for (const QChar character : name) {
        hash = (hash << 4) + character.unicode();
        hash ^= (hash & 0xf0000000u) >> 23;
        hash &= 0x0fffffffu;
    }
    return hash;
}

// A resource tree in the binary layout rcc writes (format version 1): a root folder holding one
// uncompressed file. Sections in order: header, file data, names, tree nodes.
QByteArray single_file_resource(const QString& name, const QByteArray& bytes)
{
    constexpr quint32 header_size = 20;
    constexpr quint16 directory_flag = 0x02;
    constexpr quint16 c_language = 1;

    QByteArray data;
    append_u32(data, static_cast<quint32>(bytes.size()));
    data.append(bytes);

    QByteArray names;
    append_u16(names, static_cast<quint16>(name.size()));
    append_u32(names, resource_name_hash(name));
    for (const QChar character : name) {
        append_u16(names, character.unicode());
    }

    QByteArray tree;
    // Node 0, the root: one child, node 1.
    append_u32(tree, 0);
    append_u16(tree, directory_flag);
    append_u32(tree, 1);
    append_u32(tree, 1);
    // Node 1, the file: name at 0, no flags, any territory, the C locale, data at 0.
    append_u32(tree, 0);
    append_u16(tree, 0);
    append_u16(tree, 0);
    append_u16(tree, c_language);
    append_u32(tree, 0);

    const quint32 data_offset = header_size;
    const quint32 names_offset = data_offset + static_cast<quint32>(data.size());
    const quint32 tree_offset = names_offset + static_cast<quint32>(names.size());
    QByteArray resource("qres");
    append_u32(resource, 1);
    append_u32(resource, tree_offset);
    append_u32(resource, data_offset);
    append_u32(resource, names_offset);
    return resource + data + names + tree;
}

// The resource path of a PNG, registered on first use. Qt reads registered trees in place, so
// they are kept for the life of the process; the same picture is registered once.
QString registered_png(const QByteArray& png)
{
    static std::map<QByteArray, std::pair<std::unique_ptr<QByteArray>, QString>> registered;
    const QByteArray digest = QCryptographicHash::hash(png, QCryptographicHash::Sha256).toHex().left(32);
    auto found = registered.find(digest);
    if (found == registered.end()) {
        const QString name = QString::fromLatin1(digest) + QStringLiteral(".png");
        auto tree = std::make_unique<QByteArray>(single_file_resource(name, png));
        const QString root = QLatin1String(inline_root);
        if (!QResource::registerResource(reinterpret_cast<const uchar*>(tree->constData()), root)) {
            return {};
        }
        found =
            registered.emplace(digest, std::pair{std::move(tree), QLatin1Char(':') + root + QLatin1Char('/') + name})
                .first;
    }
    return found->second.second;
}

} // namespace

QString with_loadable_inline_images(const QString& style_sheet)
{
    static const QRegularExpression data_uri(QStringLiteral(R"(url\(\s*data:image/png;base64,([A-Za-z0-9+/=]+)\s*\))"));
    QString result;
    qsizetype copied = 0;
    for (auto it = data_uri.globalMatch(style_sheet); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        const auto decoded =
            QByteArray::fromBase64Encoding(match.captured(1).toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        const QString path = decoded ? registered_png(*decoded) : QString();
        if (path.isEmpty()) {
            continue;
        }
        result += QStringView(style_sheet).mid(copied, match.capturedStart() - copied);
        result += QStringLiteral("url(") + path + QLatin1Char(')');
        copied = match.capturedEnd();
    }
    result += QStringView(style_sheet).mid(copied);
    return result;
}

} // namespace kelmora::gui
