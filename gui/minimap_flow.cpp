// Minimap packs in the window: the drop-down, the "Download Minimap" button and the result.

#include "minimap_flow.h"

#include "minimap.h"
#include "window_jobs.h"

#include <QComboBox>

#include <string>
#include <utility>

namespace kelmora::gui {

MinimapFlow::MinimapFlow(FlowWindow& window,
                         JobHost& jobs,
                         std::shared_ptr<LauncherCore> core,
                         QComboBox& packs,
                         QObject* parent)
    : QObject(parent), window_(window), jobs_(jobs), core_(std::move(core)), packs_(packs)
{}

void MinimapFlow::on_index_changed(int index)
{
    pack_chosen_ = index > 0;
    if (pack_chosen_) {
        window_.log_message(QStringLiteral("🗺️ Selected minimap: ") + packs_.currentText());
    }
    window_.update_buttons();
}

void MinimapFlow::download_selected()
{
    const MinimapPack* pack = minimap_pack_by_display_text(packs_.currentText().toStdString());
    if (!pack) {
        window_.show_message(Prompts::Kind::warning, QStringLiteral("Selection Required"),
                             QStringLiteral("Please select a minimap type first!"));
        return;
    }
    // The choice is used up: the button comes back with the next choice of a pack, or after a failure.
    pack_chosen_ = false;
    window_.update_buttons();
    jobs_.start<bool>(BusyState::minimap, minimap_job(core_, std::string(pack->key)),
                      [this](const JobResult<bool>& result) {
                          on_download_complete(download_succeeded(window_, result), result.error());
                      });
}

void MinimapFlow::on_download_complete(bool success, const QString& reason)
{
    if (success) {
        window_.update_status(QStringLiteral("✅ Minimap installed!"));
        window_.log_message(QStringLiteral("✅ Minimap installed successfully!"));
        window_.show_message(Prompts::Kind::information, QStringLiteral("Success"),
                             QStringLiteral("Minimap has been installed successfully!"));
        // Back to "Select Minimap...", which disables the button again.
        packs_.setCurrentIndex(0);
    } else {
        window_.update_status(QStringLiteral("❌ Minimap download failed"));
        window_.log_message(QStringLiteral("❌ Minimap download failed") +
                            (reason.isEmpty() ? QString() : QStringLiteral(": ") + reason));
        window_.show_message(Prompts::Kind::critical, QStringLiteral("Download Error"),
                             QStringLiteral("Failed to download minimap!") +
                                 (reason.isEmpty() ? QString() : QStringLiteral("\n\n") + reason));
        // The pack stays selected: the button comes back for another try.
        pack_chosen_ = packs_.currentIndex() > 0;
        window_.update_buttons();
    }
    window_.update_progress(0);
}

} // namespace kelmora::gui
