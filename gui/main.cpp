// The launcher's entry: the Qt application, its style and icon, and the one window.

#include "console.h"
#include "gaming_launcher.h"
#include "startup_probe.h"
#include "theme.h"

#include <QApplication>
#include <QFileInfo>
#include <QIcon>
#include <QPixmap>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    const QString logo = kelmora::gui::resource_path({QStringLiteral("images"), QStringLiteral("logo-universal.png")});
    if (QFileInfo::exists(logo)) {
        // Through QPixmap, whose cache lets the window reuse this decoded copy.
        QApplication::setWindowIcon(QIcon(QPixmap(logo)));
    }

    kelmora::gui::GamingLauncher window;
    window.show();
    kelmora::gui::arm_startup_probe(window, [](const std::string& line) { kelmora::console_line(line); });
    return QApplication::exec();
}
