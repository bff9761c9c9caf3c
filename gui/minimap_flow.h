#pragma once

// Minimap packs in the window: the drop-down's choice, the download of the chosen pack as a job
// and its result.

#include "flow_window.h"
#include "job.h"
#include "launcher_core.h"

#include <QObject>
#include <QString>

#include <memory>

class QComboBox;

namespace kelmora::gui {

// Works over the window's drop-down of packs (its first entry, "Select Minimap...", chooses
// none), which it reads and resets; "Download Minimap" follows pack_chosen() through the window's
// update_buttons. Lives on the GUI thread, a child of the window.
class MinimapFlow : public QObject
{
    Q_OBJECT

public:
    MinimapFlow(FlowWindow& window,
                JobHost& jobs,
                std::shared_ptr<LauncherCore> core,
                QComboBox& packs,
                QObject* parent);

    // The drop-down's choice changed: a pack is chosen for any entry after the first.
    void on_index_changed(int index);
    // Downloads the chosen pack as a job; without one, says that a pack is to be chosen first.
    void download_selected();
    // A failure's reason, when known, follows the failure's log line and box text.
    void on_download_complete(bool success, const QString& reason);
    // A pack has been chosen in the drop-down since the last download began, or is still selected
    // after that download failed.
    bool pack_chosen() const { return pack_chosen_; }

private:
    FlowWindow& window_;
    JobHost& jobs_;
    std::shared_ptr<LauncherCore> core_;
    QComboBox& packs_;
    bool pack_chosen_ = false;
};

} // namespace kelmora::gui
