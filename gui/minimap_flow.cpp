// Minimap packs in the window: the drop-down, the "Download Minimap" button and the result.

#include "centered_combo_box.h"
#include "download_thread.h"
#include "gaming_launcher.h"
#include "minimap.h"

#include <QPushButton>

namespace kelmora::gui {

void GamingLauncher::on_minimap_index_changed(int index)
{
    if (index > 0) {
        download_minimap_btn->setEnabled(true);
        log_message(QStringLiteral("🗺️ Selected minimap: ") + minimap_combo->currentText());
    } else {
        download_minimap_btn->setEnabled(false);
    }
}

void GamingLauncher::download_selected_minimap()
{
    const MinimapPack* pack = minimap_pack_by_display_text(minimap_combo->currentText().toStdString());
    if (!pack) {
        prompts().show_message(this, Prompts::Kind::warning, QStringLiteral("Selection Required"),
                               QStringLiteral("Please select a minimap type first!"));
        return;
    }
    download_minimap_btn->setEnabled(false);
    auto* worker = new DownloadThread(*launcher_core, QStringLiteral("minimap"),
                                      QString::fromUtf8(pack->key.data(), static_cast<qsizetype>(pack->key.size())));
    minimap_thread = worker;
    start_worker(worker, &GamingLauncher::on_minimap_download_complete);
}

void GamingLauncher::on_minimap_download_complete(bool success)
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
        log_message(QStringLiteral("❌ Minimap download failed"));
        prompts().show_message(this, Prompts::Kind::critical, QStringLiteral("Download Error"),
                               QStringLiteral("Failed to download minimap!"));
    }
    update_progress(0);
}

} // namespace kelmora::gui
