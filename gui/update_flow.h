#pragma once

// The game update flow of the window: the check for a newer client as a job (2000 ms after the
// window opens and every two hours), what its decision shows, the question to the player, and the
// installation as a job.

#include "flow_window.h"
#include "job.h"
#include "launcher_core.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <memory>

class QTimer;

namespace kelmora::gui {

// Owns the two check timers ("startup_update_check_timer", "update_check_timer") and the state of
// the question and of the release API's wait. Lives on the GUI thread, a child of the window.
class UpdateFlow : public QObject
{
    Q_OBJECT

public:
    UpdateFlow(FlowWindow& window, JobHost& jobs, std::shared_ptr<LauncherCore> core, QObject* parent);

    // Arms the first check: 2000 ms from now, not silent, together with a check of the game's
    // services.
    void arm_first_check();
    // Starts one check for a newer game client as a job and returns at once. A silent check sets
    // the status line but logs less and never asks the player.
    void check_for_updates(bool silent);
    // Arms the silent check every two hours and logs that it did.
    void setup_periodic_update_check();
    // Asks the player whether to install the latest version; Yes starts the installation. Never
    // two at once, never over the configuration dialog (asked once it has closed).
    void show_update_prompt(const QString& current_version, const QString& latest_version);
    // Starts an installation of the game client as a job; refused, with a log line, while one
    // runs.
    void download_and_install();
    // A failure's reason, when known, follows the failure's log line.
    void on_download_complete(bool success, const QString& reason);
    // True from the start of an installation until its end has been reported.
    bool installation_running() const { return jobs_.running(BusyState::installing); }

signals:
    // A newer client exists and the player is to be asked: the installed version, the latest.
    void update_available(const QString& current_version, const QString& latest_version);

private:
    // Shows what a check came to (the core's decision, or its failure) and acts on it.
    void on_update_check_done(const JobResult<UpdateDecision>& result, bool silent);
    // The periodic timer's call: a silent check, unless an installation runs or the prompt is open.
    void run_periodic_update_check();
    // The release API asked to be left alone for `wait`: the next periodic check comes then, and
    // the log says so once per wait.
    void wait_for_release_api(std::chrono::seconds wait);

    FlowWindow& window_;
    JobHost& jobs_;
    std::shared_ptr<LauncherCore> core_;
    // The first update check, 2000 ms after construction, and the silent one every two hours.
    QTimer* startup_check_timer_ = nullptr;
    QTimer* periodic_check_timer_ = nullptr;
    bool update_prompt_open_ = false;
    // The periodic check waits for the release API (wait_for_release_api) until it next fires.
    bool waiting_for_release_api_ = false;
};

} // namespace kelmora::gui
