// The launcher's entry: the Qt application, its style and icon, and the one window.

#include "base/console.h"
#include "gaming_launcher.h"
#include "startup_probe.h"
#include "theme.h"

#include <QApplication>
#include <QFileInfo>
#include <QFontDatabase>
#include <QIcon>
#include <QPixmap>

#include <chrono>
#include <thread>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
#ifndef Q_OS_WIN
    // Filling the font database (reading the system's font configuration) is a good part of the
    // start-up, due at the window's first text. It runs on a second thread while this one loads
    // the pictures and builds the widgets: QFontDatabase is thread-safe, and the first text waits
    // for the database instead of filling it a second time. Measured with fontconfig on Linux;
    // Windows fills it on first use as before.
    const std::jthread font_database([] { QFontDatabase::families(); });
#endif
    QApplication::setStyle(QStringLiteral("Fusion"));
    const QString logo = kelmora::gui::resource_path({QStringLiteral("images"), QStringLiteral("logo-universal.png")});
    if (QFileInfo::exists(logo)) {
        // Through QPixmap, whose cache lets the window reuse this decoded copy.
        QApplication::setWindowIcon(QIcon(QPixmap(logo)));
    }

    kelmora::gui::GamingLauncher window;
    window.show();
    kelmora::gui::arm_startup_probe(window, [](const std::string& line) { kelmora::console_line(line); });
    const int code = QApplication::exec();

    // Closing the window (or the end of the event loop) stops every job: a download within about a
    // second, an installation at its next safe point, a question with No. A request that cannot be
    // interrupted (the remote configuration or a release lookup) is waited for until its own
    // time-out; the window's destructor joins it, so nothing runs on once main has returned. The
    // settings and cache files are replaced atomically, and the player's protected folders are in
    // the client folder at every moment of an installation.
    if (!window.stop_jobs(std::chrono::milliseconds(1500))) {
        kelmora::console_line("A background task did not stop in time; waiting for it to end");
    }
    return code;
}
