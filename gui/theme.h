#pragma once

// The window's look: where the shipped pictures are read from, and the style sheet.

#include <QString>
#include <QStringList>

#include <optional>

namespace kelmora::gui {

// The path a shipped picture is read from: the components joined under the program's compiled-in
// resources, which hold images/ (":/images/..."). Example: resource_path({"images",
// "logo-universal.png"}) gives ":/images/logo-universal.png".
QString resource_path(const QStringList& components);

// Makes resource_path look in another base folder (tests: a folder without pictures); no value
// restores the compiled-in resources.
void set_resource_base_for_testing(std::optional<QString> base);

// The theme as one style sheet, with "{BG_PATH}" where the background picture's path goes. The
// drop-down's arrow is the compiled-in picture ":/images/drop-down-arrow.png".
const QString& style_sheet_template();

// The theme with the background picture's path filled in, every backslash turned into a forward
// slash. The path goes in whether or not the file exists.
QString themed_style_sheet(QString background_path);

} // namespace kelmora::gui
