#pragma once

#include <QString>

namespace kelmora::gui {

// Qt's style sheets read url(...) pictures through the file system and cannot read a data URI.
// This returns the sheet with every url(data:image/png;base64,...) replaced by the path of the
// same PNG placed in Qt's in-memory resources (":/kelmora-inline/..."), so no file is needed. A
// data URI that is not valid base64 is left as written. GUI thread only.
QString with_loadable_inline_images(const QString& style_sheet);

} // namespace kelmora::gui
