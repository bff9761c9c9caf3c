#pragma once

#include "download_thread.h"
#include "launcher_core.h"
#include "prompts.h"

#include <QMainWindow>
#include <QPointer>
#include <QString>

#include <chrono>
#include <memory>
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
class TitleBar;

// The launcher's one window: frameless, fixed 700 x 600, translucent outside its rounded panel.
// It owns the LauncherCore for the life of the process and shows what the flows report through
// the activity log, the status line and the progress bar.
//
// Threads: every member function runs on the GUI thread. A background thread that wants a line
// logged, a status shown or the bar moved hands the call to the GUI thread (a queued signal or
// QMetaObject::invokeMethod with Qt::QueuedConnection); posted calls run in the order posted.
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
    // Every message box and question of the window goes through here.
    Prompts& prompts() { return *prompts_; }
    void set_prompts(std::unique_ptr<Prompts> prompts);

    // --- PLAY (play_action.cpp) ---

    // Starts the game client through the core, on this thread, and reports the outcome in the
    // status line, the log and, on failure, the "Launch Error" box. PLAY stays enabled.
    void launch_kelmora();

    // --- Minimap packs (minimap_flow.cpp) ---

    void on_minimap_index_changed(int index);
    void download_selected_minimap();
    void on_minimap_download_complete(bool success);

    // --- Game update (update_flow.cpp) ---

    // Starts one check for a newer game client on a background thread of its own and returns at
    // once. A silent check sets the status line but logs less and never asks the player.
    void check_for_updates(bool silent = false);
    // Arms the silent check every two hours and logs that it did.
    void setup_periodic_update_check();
    // Asks the player whether to install the latest version; Yes starts the installation.
    void show_update_prompt(const QString& current_version, const QString& latest_version);
    // Starts an installation of the game client on a new worker; refused, with a log line, while
    // one runs.
    void download_and_install();
    void on_download_complete(bool success);
    // True from the start of an installation until its end has been reported.
    bool installation_running() const { return installation_running_; }
    // Waits until every update check has ended or the bound has passed; true when none runs.
    bool wait_for_update_checks(std::chrono::milliseconds bound);

    // --- Workers (window_workers.cpp) ---

    // Starts a worker whose progress and status reach the window's bar and status line and whose
    // end reaches on_completed, all queued; keeps track of it until its run has ended; the worker
    // deletes itself afterwards. Starting one never ends or drops another that still runs.
    void start_worker(DownloadThread* worker, void (GamingLauncher::*on_completed)(bool));
    // Detaches every running worker and update check from the window (what they report reaches
    // the window no more), asks the workers to stop and waits for workers and checks until the
    // bound has passed. True when none runs any more; the workers still running are left
    // running, never deleted, and a check still running keeps the core alive until it ends.
    bool stop_workers(std::chrono::milliseconds bound);

protected:
    // Closing asks the running workers to stop, so that the process can end promptly.
    void closeEvent(QCloseEvent* event) override;

signals:
    // A newer client exists: the installed version, the latest version. Emitted by the update
    // check on a background thread.
    void update_available_signal(const QString& current_version, const QString& latest_version);

public:
    // What the window's update checks share with it (update_flow.cpp).
    struct CheckRelay;

private:
    static std::shared_ptr<CheckRelay> new_check_relay(GamingLauncher* window);

    void apply_first_run_directory();
    // Puts a value in the progress bar and shows it.
    void set_progress_value(int value);
    // Disconnects every running worker from the window and asks it to stop.
    void detach_workers();
    // What running update checks report reaches the window no more; later checks do not start.
    void detach_update_checks();
    // The periodic timer's call: a silent check, unless an installation runs or the prompt is open.
    void run_periodic_update_check();

    // Shared with the update checks, which may outlive the window: a check ends with the core it
    // began with.
    std::shared_ptr<LauncherCore> launcher_core;
    std::shared_ptr<CheckRelay> check_relay_;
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
    QLabel* status_label = nullptr;
    QTextEdit* log_text = nullptr;
    QLabel* version_label = nullptr;
    QLabel* connection_label = nullptr;

    QPropertyAnimation* fade_animation = nullptr;
    // The first update check, 2000 ms after construction, and the silent one every two hours.
    QTimer* startup_update_check_timer = nullptr;
    QTimer* update_check_timer = nullptr;

    // The latest worker of each kind; null once it has ended and deleted itself.
    QPointer<DownloadThread> download_thread;
    QPointer<DownloadThread> minimap_thread;
    bool installation_running_ = false;
    bool update_prompt_open_ = false;
    // The window has been closed: nothing new starts.
    bool closed_ = false;
    // Set with KELMORA_ECHO_WINDOW_TEXT=1: log lines and status texts are printed on the console too.
    bool echo_window_text_ = false;
    // Every worker started and not yet deleted.
    std::vector<QPointer<DownloadThread>> workers_;
    // Whether the activity log holds a line yet: the first goes into the document's first paragraph.
    bool log_has_lines_ = false;
    // Whether the log keeps showing its newest line as its layout grows; a scroll by the player
    // ends that until the next line.
    bool log_follows_end_ = true;
};

} // namespace kelmora::gui
