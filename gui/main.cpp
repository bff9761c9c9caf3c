// The launcher's entry: the Qt application, its style and icon, and the one window.

#include "base/console.h"
#include "gaming_launcher.h"
#include "launcher_layout.h"
#include "startup_probe.h"
#include "theme.h"

#include <QApplication>
#include <QFileInfo>
#include <QIcon>
#include <QPixmap>

#include <chrono>
#include <thread>
#include <utility>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    // The font database fills while this thread loads the pictures and builds the widgets.
    const std::jthread font_database = kelmora::gui::fill_font_database_in_background();
    QApplication::setStyle(QStringLiteral("Fusion"));
    const QString logo = kelmora::gui::resource_path({QStringLiteral("images"), QStringLiteral("logo-universal.png")});
    if (QFileInfo::exists(logo)) {
        // Through QPixmap, whose cache lets the window reuse this decoded copy.
        QApplication::setWindowIcon(QIcon(QPixmap(logo)));
    }

    kelmora::CoreOptions options;
#ifdef KELMORA_PACKAGED_PROGRAM
    // A development build of the packaged executable (the self-update's end-to-end test): it
    // updates itself as the packaged launcher does.
    options.packaged = true;
#endif
    kelmora::gui::GamingLauncher window(std::move(options));
    if (window.another_launcher_runs()) {
        return window.hand_over() ? 0 : 1;
    }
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
