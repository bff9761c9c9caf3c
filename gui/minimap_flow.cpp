// Minimap packs in the window: the drop-down, the "Download Minimap" button and the result.

#include "centered_combo_box.h"
#include "gaming_launcher.h"
#include "minimap.h"
#include "window_jobs.h"

#include <string>

namespace kelmora::gui {

void GamingLauncher::on_minimap_index_changed(int index)
{
    minimap_chosen_ = index > 0;
    if (minimap_chosen_) {
        log_message(QStringLiteral("🗺️ Selected minimap: ") + minimap_combo->currentText());
    }
    update_buttons();
}

void GamingLauncher::download_selected_minimap()
{
    const MinimapPack* pack = minimap_pack_by_display_text(minimap_combo->currentText().toStdString());
    if (!pack) {
        prompts().show_message(this, Prompts::Kind::warning, QStringLiteral("Selection Required"),
                               QStringLiteral("Please select a minimap type first!"));
        return;
    }
    // The choice is used up: the button comes back with the next choice of a pack, or after a failure.
    minimap_chosen_ = false;
    update_buttons();
    jobs_->start<bool>(BusyState::minimap, minimap_job(launcher_core, std::string(pack->key)),
                       [this](const JobResult<bool>& result) {
                           on_minimap_download_complete(download_succeeded(result), result.error());
                       });
}

void GamingLauncher::on_minimap_download_complete(bool success, const QString& reason)
{
    if (success) {
        update_status(QStringLiteral("✅ Minimap installed!"));
        log_message(QStringLiteral("✅ Minimap installed successfully!"));
        prompts().show_message(this, Prompts::Kind::information, QStringLiteral("Success"),
                               QStringLiteral("Minimap has been installed successfully!"));
        // Back to "Select Minimap...", which disables the button again.
        minimap_combo->setCurrentIndex(0);
    } else {
        update_status(QStringLiteral("❌ Minimap download failed"));
        log_message(QStringLiteral("❌ Minimap download failed") +
                    (reason.isEmpty() ? QString() : QStringLiteral(": ") + reason));
        prompts().show_message(this, Prompts::Kind::critical, QStringLiteral("Download Error"),
                               QStringLiteral("Failed to download minimap!") +
                                   (reason.isEmpty() ? QString() : QStringLiteral("\n\n") + reason));
        // The pack stays selected: the button comes back for another try.
        minimap_chosen_ = minimap_combo->currentIndex() > 0;
        update_buttons();
    }
    update_progress(0);
}

} // namespace kelmora::gui
