#pragma once

// The launcher's own update in the window: the start-up check as a job, the question or the
// installation without asking, the download and the replacement as a job, and the end of the
// application once the update script runs.

#include "flow_window.h"
#include "job.h"
#include "launcher_core.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace kelmora::gui {

struct LauncherUpdateOffer;

// Lives on the GUI thread, a child of the window. The window's PLAY follows its busy state
// (self_updating) and ending().
class LauncherUpdateFlow : public QObject
{
    Q_OBJECT

public:
    // `launcher_version`: this launcher's own version, which the note of a finished update is
    // compared with.
    LauncherUpdateFlow(FlowWindow& window,
                       JobHost& jobs,
                       std::shared_ptr<LauncherCore> core,
                       QString launcher_version,
                       QObject* parent);

    // The once-per-process check for a newer launcher, as a job started 1 s from now. A newer
    // launcher is installed at once when the configuration says so, else after the player's Yes
    // to "Update Launcher". Outside the packaged executable it logs one line and asks nothing.
    void check();
    // Looks for the note a self-update left (as a job): when this launcher replaced an older one,
    // logs "✅ Launcher updated to {version}"; when the old one is still running, says so.
    void report_finished_update();
    // Downloads the launcher at the address, has the core verify it and start the script that
    // replaces the executable, and ends the application 600 ms after the script has started.
    // Returns at once; a failure is logged and gives PLAY back (restore_ui).
    void download_and_apply(const QString& url);
    // Gives PLAY back after a failed update, and the status line shown before it began.
    void restore_ui();
    // Whether the start-up check has not answered yet.
    bool check_pending() const { return check_pending_; }
    // The update's script has started: the application is about to end.
    bool ending() const { return ending_; }
    // What ends the application once the script runs: the event loop's quit by default.
    void set_application_quit(std::function<void()> quit);

private:
    void on_check_done(const JobResult<std::optional<LauncherUpdateOffer>>& result);

    FlowWindow& window_;
    JobHost& jobs_;
    std::shared_ptr<LauncherCore> core_;
    QString launcher_version_;
    bool check_pending_ = false;
    bool ending_ = false;
    // The status line as it was when the update began; a failed update shows it again.
    QString status_before_update_;
    std::function<void()> quit_application_;
};

} // namespace kelmora::gui
