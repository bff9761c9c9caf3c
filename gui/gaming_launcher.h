#pragma once

#include "flow_window.h"
#include "job.h"
#include "launcher_core.h"
#include "launcher_layout.h"
#include "prompts.h"
#include "window_jobs.h"

#include <QMainWindow>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QCloseEvent;
class QPropertyAnimation;

namespace kelmora::gui {

class InstanceServer;
class LauncherUpdateFlow;
class MinimapFlow;
class PlayAction;
class UpdateFlow;

// The launcher's one window: frameless, fixed 700 x 600, translucent outside its rounded panel.
// It owns the LauncherCore for the life of the process and shows what the flows report through
// the activity log, the status line and the progress bar.
//
// Threads: every member function runs on the GUI thread. Background work runs as jobs of the
// window's JobHost (job.h): what a job reports and its result reach the window queued, on the GUI
// thread, in the order produced. The buttons follow the window's busy state (update_buttons).
//
// The flows are objects of their own, children of the window: the game update (UpdateFlow),
// minimap packs (MinimapFlow), PLAY (PlayAction) and the launcher's own update
// (LauncherUpdateFlow). Each holds its timers, state and questions and reaches the window through
// FlowWindow (flow_window.h), which the window implements; the window's operations of the same
// names call into them.
class GamingLauncher final : public QMainWindow, private FlowWindow
{
    Q_OBJECT

public:
    // The window of the running program: the core finds its installation directory itself.
    GamingLauncher();
    // The same with the core's surroundings given (tests: a folder standing in for the executable's).
    explicit GamingLauncher(CoreOptions options);
    ~GamingLauncher() override;

    void setup_ui();
    void apply_styles();
    void load_images();
    void setup_animations();

    // A new line at the end of the activity log, shown as plain text; the log scrolls to it.
    void log_message(const QString& message) override;
    // The status line's text becomes the message.
    void update_status(const QString& message) override;
    // A value above 0 shows the progress bar at its whole part; 0 or less hides it. Both print a
    // console line with the value as received.
    void update_progress(int value) override;
    void update_progress(double value);

    LauncherCore& core() { return *launcher_core; }
    // The core as the window's jobs hold it.
    const std::shared_ptr<LauncherCore>& shared_core() const { return launcher_core; }
    // Every message box and question of the window goes through here.
    Prompts& prompts() { return *prompts_; }
    void set_prompts(std::unique_ptr<Prompts> prompts);

    // --- Jobs and the busy state ---

    // The jobs running for the window. Tests start their own jobs here.
    JobHost& jobs() { return *jobs_; }
    const JobHost& jobs() const { return *jobs_; }
    BusyState busy_state() const { return jobs_->busy_state(); }
    // The one place the buttons follow the busy state: PLAY is enabled unless the launcher updates
    // itself (or, its update applied, the application is about to end); "Download Minimap" when a pack has been chosen
    // since the last download began (or stays selected after a failed one) and the window is busy with neither a pack
    // nor the launcher's update.
    void update_buttons() override;

    // --- One launcher per installation directory (single_instance.h) ---

    // Whether another launcher holds this installation directory: this window then starts no
    // work, and the program asks the other one to come to the front (hand_over) and ends.
    bool another_launcher_runs() const { return another_launcher_runs_; }
    // Asks the launcher holding the directory to come to the front: true when it did; otherwise
    // tells the player (a box) that another launcher uses the directory.
    bool hand_over();
    // Shows the window in front of the others, restored when minimised.
    void bring_to_front();
    // Stops the window's jobs as closing it does (nothing they report reaches the window any more)
    // and waits for their threads until the bound has passed; true when none runs any more.
    bool stop_jobs(std::chrono::milliseconds bound);
    // Stops the window's jobs and every request of the core: the window is closing.
    void stop_background_work();

    // --- PLAY (play_action.h) ---

    // "🚀 Launching Kelmora...", then the boosted-creature refresh as a job; once it has ended the
    // game client is started and the outcome reported (PlayAction). PLAY stays enabled.
    void launch_kelmora();
    // Why PLAY is disabled now, as its tooltip says; empty while it is enabled. PLAY is disabled
    // while the launcher updates itself, while no client is installed (once a look at the disk has
    // said so), and while an installation replaces the client.
    QString play_unavailable_reason() const;
    // Whether a look at the disk has found a client executable; no value until one has answered.
    std::optional<bool> client_present() const { return client_present_; }
    // Looks for the client executable as a job; PLAY follows the answer. The window looks when it
    // opens, after every installation and after a failed launch.
    void refresh_client_presence() override;

    // --- The footer: the game's services ---

    // Asks the game's services (the players-online lookup) as a job; the footer then shows
    // "● Online · {n} players", "● Online" or "● Offline", with the time of the answer in its
    // tooltip. Runs at start-up and with every periodic update check.
    void check_game_services() override;

    // --- Minimap packs (minimap_flow.h) ---

    void on_minimap_index_changed(int index);
    void download_selected_minimap();
    // A failure's reason, when known, follows the failure's log line and box text.
    void on_minimap_download_complete(bool success, const QString& reason = {});

    // --- Game update (update_flow.h) ---

    // Starts one check for a newer game client as a job and returns at once. A silent check sets
    // the status line but logs less and never asks the player.
    void check_for_updates(bool silent = false);
    // Arms the silent check every two hours and logs that it did.
    void setup_periodic_update_check();
    // Asks the player whether to install the latest version; Yes starts the installation.
    void show_update_prompt(const QString& current_version, const QString& latest_version);
    // Starts an installation of the game client as a job; refused, with a log line, while one
    // runs.
    void download_and_install();
    // A failure's reason, when known, follows the failure's log line.
    void on_download_complete(bool success, const QString& reason = {});
    // True from the start of an installation until its end has been reported.
    bool installation_running() const { return jobs_->running(BusyState::installing); }
    // Whether the running installation has reported that it is changing the client folder (its
    // old entries moved aside, the new ones not all in place); false when none runs.
    bool client_folder_changing() const { return installation_running() && client_changing_; }

    // --- Configuration dialog (config_dialog.cpp) ---

    // Builds the configuration dialog and runs it modally; returns when it has closed. A question
    // of the start-up checks that came while it was open is asked then.
    void open_config_dialog();
    bool config_dialog_open() const override { return config_dialog_open_; }

    // --- Launcher self-update (launcher_update_flow.h) ---

    // The once-per-process check for a newer launcher, as a job started by the constructor. A
    // newer launcher is installed at once when the configuration says so, else after the player's
    // Yes to "Update Launcher". Outside the packaged executable it logs one line and asks nothing.
    void check_launcher_update();
    // Downloads the launcher at the address, has the core verify it and start the script that
    // replaces the executable, and ends the application 600 ms after the script has started.
    // PLAY is disabled meanwhile; a failure is logged and gives PLAY back. Returns at once.
    void download_and_apply_launcher_update(const QString& url);
    // Whether the start-up check for a newer launcher has not answered yet.
    bool launcher_check_pending() const;
    // Gives PLAY back after a failed launcher update.
    void _restore_launcher_ui();
    // What ends the application once a launcher update's script runs: the event loop's quit by
    // default (tests watch it instead).
    void set_application_quit(std::function<void()> quit);

protected:
    // Closing stops the running jobs, so that the process can end promptly. During an installation
    // the player is asked first ("An update is running. Quit and resume it next time?"); No keeps
    // the window open and the installation running.
    void closeEvent(QCloseEvent* event) override;

signals:
    // A newer client exists and the player is to be asked: the installed version, the latest
    // version. Connected queued to show_update_prompt.
    void update_available_signal(const QString& current_version, const QString& latest_version);

private:
    // --- FlowWindow: what the flows use of the window besides the operations above ---
    QString status_text() const override;
    void show_message(Prompts::Kind kind, const QString& title, const QString& text) override;
    bool ask_question(const QString& title, const QString& text) override;
    void set_client_present(bool present) override;
    void when_no_dialog_is_open(std::function<void()> action) override;

    // Builds the flows over the core, the jobs and the widgets (after setup_ui).
    void create_flows();
    void apply_first_run_directory();
    // Puts a value in the progress bar and shows it.
    void set_progress_value(int value);
    void show_game_services(const GameServicesCheck& check);

    // Shared with the jobs, which may outlive the window's last look at them: a job ends with the
    // core it began with.
    std::shared_ptr<LauncherCore> launcher_core;
    std::unique_ptr<Prompts> prompts_;
    // The launcher's own version, shown in the footer.
    QString LAUNCHER_VERSION;

    // The widget tree (launcher_layout.h), built by setup_ui; the window owns every widget.
    LauncherWidgets widgets_;

    QPropertyAnimation* fade_animation = nullptr;

    // The flows, children of the window (created by the constructor right after setup_ui).
    UpdateFlow* update_flow_ = nullptr;
    MinimapFlow* minimap_flow_ = nullptr;
    PlayAction* play_action_ = nullptr;
    LauncherUpdateFlow* launcher_update_flow_ = nullptr;

    // The configuration dialog is open, and what waits for it to close.
    bool config_dialog_open_ = false;
    std::vector<std::function<void()>> after_config_dialog_;
    std::optional<bool> client_present_;
    // What the running installation last reported of the client folder (JobReporter::client_changing).
    bool client_changing_ = false;
    // Set with KELMORA_ECHO_WINDOW_TEXT=1: log lines and status texts are printed on the console too.
    bool echo_window_text_ = false;
    // Runs the window's background work; the destructor ends it first.
    std::unique_ptr<JobHost> jobs_;
    // Whether the activity log holds a line yet: the first goes into the document's first paragraph.
    bool log_has_lines_ = false;
    // Whether the log keeps showing its newest line as its layout grows; a scroll by the player
    // ends that until the next line.
    bool log_follows_end_ = true;
    // Takes the installation directory's lock and listens for later starts; false when another
    // launcher holds the directory.
    bool claim_installation_directory();
    bool another_launcher_runs_ = false;
    InstanceServer* instance_server_ = nullptr;
};

} // namespace kelmora::gui
