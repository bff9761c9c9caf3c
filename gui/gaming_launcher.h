#pragma once

#include "job.h"
#include "launcher_core.h"
#include "prompts.h"
#include "window_jobs.h"

#include <QCoreApplication>
#include <QMainWindow>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QCloseEvent;
class QGraphicsDropShadowEffect;
class QLabel;
class QProgressBar;
class QPropertyAnimation;
class QPushButton;
class QTextEdit;
class QTimer;

namespace kelmora::gui {

class CenteredComboBox;
class ElidedLabel;
class InstanceServer;
class TitleBar;

// The launcher's one window: frameless, fixed 700 x 600, translucent outside its rounded panel.
// It owns the LauncherCore for the life of the process and shows what the flows report through
// the activity log, the status line and the progress bar.
//
// Threads: every member function runs on the GUI thread. Background work runs as jobs of the
// window's JobHost (job.h): what a job reports and its result reach the window queued, on the GUI
// thread, in the order produced. The buttons follow the window's busy state (update_buttons).
class GamingLauncher : public QMainWindow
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
    void log_message(const QString& message);
    // The status line's text becomes the message.
    void update_status(const QString& message);
    // A value above 0 shows the progress bar at its whole part; 0 or less hides it. Both print a
    // console line with the value as received.
    void update_progress(int value);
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
    void update_buttons();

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

    // --- PLAY (play_action.cpp) ---

    // "🚀 Launching Kelmora...", then the boosted-creature refresh as a job; once it has ended the
    // game client is started (start_game_client). PLAY stays enabled.
    void launch_kelmora();
    // Starts the game client through the core and reports the outcome in the status line, the log
    // and, on failure, the "Launch Error" box.
    void start_game_client();
    // Why PLAY is disabled now, as its tooltip says; empty while it is enabled. PLAY is disabled
    // while the launcher updates itself, while no client is installed (once a look at the disk has
    // said so), and while an installation replaces the client.
    QString play_unavailable_reason() const;
    // Whether a look at the disk has found a client executable; no value until one has answered.
    std::optional<bool> client_present() const { return client_present_; }
    // Looks for the client executable as a job; PLAY follows the answer. The window looks when it
    // opens, after every installation and after a failed launch.
    void refresh_client_presence();

    // --- The footer: the game's services ---

    // Asks the game's services (the players-online lookup) as a job; the footer then shows
    // "● Online · {n} players", "● Online" or "● Offline", with the time of the answer in its
    // tooltip. Runs at start-up and with every periodic update check.
    void check_game_services();

    // --- Minimap packs (minimap_flow.cpp) ---

    void on_minimap_index_changed(int index);
    void download_selected_minimap();
    // A failure's reason, when known, follows the failure's log line and box text.
    void on_minimap_download_complete(bool success, const QString& reason = {});

    // --- Game update (update_flow.cpp) ---

    // Starts one check for a newer game client as a job and returns at once. A silent check sets
    // the status line but logs less and never asks the player.
    void check_for_updates(bool silent = false);
    // Shows what a check came to (the core's decision, or its failure) and acts on it.
    void on_update_check_done(const JobResult<UpdateDecision>& result, bool silent);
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

    // --- Configuration dialog (config_dialog.cpp) ---

    // Builds the configuration dialog and runs it modally; returns when it has closed. A question
    // of the start-up checks that came while it was open is asked then.
    void open_config_dialog();
    bool config_dialog_open() const { return config_dialog_open_; }

    // --- Launcher self-update (launcher_update_flow.cpp) ---

    // The once-per-process check for a newer launcher, as a job started by the constructor. A
    // newer launcher is installed at once when the configuration says so, else after the player's
    // Yes to "Update Launcher". Outside the packaged executable it logs one line and asks nothing.
    void check_launcher_update();
    // Downloads the launcher at the address, has the core verify it and start the script that
    // replaces the executable, and ends the application 600 ms after the script has started.
    // PLAY is disabled meanwhile; a failure is logged and gives PLAY back. Returns at once.
    void download_and_apply_launcher_update(const QString& url);
    // Looks for the note a self-update left (as a job): when this launcher replaced an older one,
    // logs "✅ Launcher updated to {version}"; when the old one is still running, says so.
    void report_finished_launcher_update();
    // Whether the start-up check for a newer launcher has not answered yet.
    bool launcher_check_pending() const { return launcher_check_pending_; }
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
    // Whether a download job (installation or minimap pack) succeeded; its failure is first shown
    // in the status line as "❌ Download failed: {error}".
    bool download_succeeded(const JobResult<bool>& result);
    void apply_first_run_directory();
    // Puts a value in the progress bar and shows it.
    void set_progress_value(int value);
    void set_client_present(bool present);
    void show_game_services(const GameServicesCheck& check);
    void on_launcher_update_check_done(const JobResult<std::optional<LauncherUpdateOffer>>& result);
    // The periodic timer's call: a silent check, unless an installation runs or the prompt is open.
    void run_periodic_update_check();
    // The release API asked to be left alone for `wait`: the next periodic check comes then, and
    // the log says so once per wait.
    void wait_for_release_api(std::chrono::seconds wait);

    // Shared with the jobs, which may outlive the window's last look at them: a job ends with the
    // core it began with.
    std::shared_ptr<LauncherCore> launcher_core;
    std::unique_ptr<Prompts> prompts_;
    // The launcher's own version, shown in the footer.
    QString LAUNCHER_VERSION;

    TitleBar* title_bar = nullptr;
    QLabel* logo_label = nullptr;
    QProgressBar* progress_bar = nullptr;
    QPushButton* config_btn = nullptr;
    CenteredComboBox* minimap_combo = nullptr;
    QPushButton* download_minimap_btn = nullptr;
    QPushButton* play_btn = nullptr;
    QGraphicsDropShadowEffect* play_glow = nullptr;
    ElidedLabel* status_label = nullptr;
    QTextEdit* log_text = nullptr;
    QLabel* version_label = nullptr;
    QLabel* connection_label = nullptr;

    QPropertyAnimation* fade_animation = nullptr;
    // The first update check, 2000 ms after construction, and the silent one every two hours.
    QTimer* startup_update_check_timer = nullptr;
    QTimer* update_check_timer = nullptr;

    bool update_prompt_open_ = false;
    // The periodic check waits for the release API (wait_for_release_api) until it next fires.
    bool waiting_for_release_api_ = false;
    // The configuration dialog is open, and what waits for it to close.
    bool config_dialog_open_ = false;
    std::vector<std::function<void()>> after_config_dialog_;
    // Runs the action now, or once the configuration dialog has closed.
    void when_no_dialog_is_open(std::function<void()> action);
    bool launcher_check_pending_ = false;
    // A launcher update's script has started: the application is about to end.
    bool launcher_update_ending_ = false;
    // The status line as it was when the launcher update began; a failed update shows it again.
    QString status_before_launcher_update_;
    std::function<void()> quit_application_ = [] { QCoreApplication::quit(); };
    std::optional<bool> client_present_;
    // A pack has been chosen in the drop-down since the last minimap download began, or is still selected after
    // that download failed.
    bool minimap_chosen_ = false;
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
