#pragma once

// The window's look: where the shipped pictures are found, the style sheet, and drop shadows.

#include <QColor>
#include <QPoint>
#include <QString>
#include <QStringList>

#include <optional>

class QGraphicsDropShadowEffect;

namespace kelmora::gui {

// The absolute path of a shipped resource: the components joined under the packaged executable's
// compiled-in resources (":/images/...") or, in a development build, under the source tree, whose
// images/ folder holds the pictures. Example: resource_path({"images", "logo-universal.png"}).
QString resource_path(const QStringList& components);

// Makes resource_path look in another base folder (tests: a folder without pictures); no value
// restores the build's own.
void set_resource_base_for_testing(std::optional<QString> base);

// A new drop-shadow effect; the widget it is installed on takes ownership. It blurs the widget's
// outline once per size and reuses that while only the widget's content changes.
QGraphicsDropShadowEffect* shadow(int radius = 32, QColor color = QColor(0, 0, 0, 160), QPoint offset = QPoint(0, 12));

// The theme as one style sheet, with "{BG_PATH}" where the background picture's path goes. The
// drop-down's arrow is carried inside it as a PNG data URI, so the theme needs no file of its own.
const QString& style_sheet_template();

// The theme with the background picture's path filled in, every backslash turned into a forward
// slash. The path goes in whether or not the file exists.
QString themed_style_sheet(QString background_path);

} // namespace kelmora::gui
