// PLAY: starting the game client from the window.

#include "gaming_launcher.h"

#include <QLabel>

#include <exception>

namespace kelmora::gui {

void GamingLauncher::launch_kelmora()
{
    update_status(QStringLiteral("🚀 Launching Kelmora..."));
    // The launch blocks this thread while the login service answers (up to its time-out): paint
    // the status now so the player sees it meanwhile.
    status_label->repaint();

    QString error;
    try {
        launcher_core->launch_kelmora();
        update_status(QStringLiteral("✅ Kelmora launched successfully!"));
        log_message(QStringLiteral("🚀 Kelmora client launched!"));
        return;
    } catch (const std::exception& failure) {
        error = QString::fromUtf8(failure.what());
    } catch (...) {
        error = QStringLiteral("unknown error");
    }
    prompts().show_message(this, Prompts::Kind::critical, QStringLiteral("Launch Error"),
                           QStringLiteral("Failed to launch Kelmora: ") + error);
    update_status(QStringLiteral("❌ Launch failed: ") + error);
    log_message(QStringLiteral("❌ Failed to launch: ") + error);
}

} // namespace kelmora::gui
