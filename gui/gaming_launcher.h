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

    // --- Workers (window_workers.cpp) ---

    // Starts a worker and keeps track of it until its run has ended; the worker deletes itself
    // afterwards. Starting one never ends or drops another that still runs.
    void start_worker(DownloadThread* worker);
    // Detaches every running worker from the window (its signals reach the window no more), asks
    // it to stop and waits for it until the bound has passed. True when no worker runs any more;
    // the ones still running are left running, never deleted.
    bool stop_workers(std::chrono::milliseconds bound);

protected:
    // Closing asks the running workers to stop, so that the process can end promptly.
    void closeEvent(QCloseEvent* event) override;

signals:
    // A newer client exists: the installed version, the latest version. Emitted by the update
    // check on a background thread.
    void update_available_signal(const QString& current_version, const QString& latest_version);

private:
    void apply_first_run_directory();
    // Disconnects every running worker from the window and asks it to stop.
    void detach_workers();

    std::unique_ptr<LauncherCore> launcher_core;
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

    // The latest minimap worker; null once it has ended and deleted itself.
    QPointer<DownloadThread> minimap_thread;
    // Every worker started and not yet deleted.
    std::vector<QPointer<DownloadThread>> workers_;
    // Whether the activity log holds a line yet: the first goes into the document's first paragraph.
    bool log_has_lines_ = false;
};

} // namespace kelmora::gui
