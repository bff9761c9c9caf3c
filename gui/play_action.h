#pragma once

// PLAY in the window: the boosted-creature refresh as a job, then the start of the game client.

#include "flow_window.h"
#include "job.h"
#include "launcher_core.h"

#include <QObject>

#include <memory>

namespace kelmora::gui {

// Lives on the GUI thread, a child of the window. PLAY's enabled state is the window's
// (update_buttons); this only acts on a click.
class PlayAction : public QObject
{
    Q_OBJECT

public:
    PlayAction(FlowWindow& window, JobHost& jobs, std::shared_ptr<LauncherCore> core, QObject* parent);

    // "🚀 Launching Kelmora...", then the boosted-creature refresh as a job; once it has ended the
    // game client is started (start_game_client).
    void launch();
    // Starts the game client through the core and reports the outcome in the status line, the log
    // and, on failure, the "Launch Error" box; a failure has the window look for the client again.
    void start_game_client();

private:
    FlowWindow& window_;
    JobHost& jobs_;
    std::shared_ptr<LauncherCore> core_;
};

} // namespace kelmora::gui
