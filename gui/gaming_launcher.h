#pragma once

#include "launcher_core.h"
#include "prompts.h"

#include <QMainWindow>
#include <QString>

#include <memory>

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

signals:
    // A newer client exists: the installed version, the latest version. Emitted by the update
    // check on a background thread.
    void update_available_signal(const QString& current_version, const QString& latest_version);

private:
    void apply_first_run_directory();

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
    // Whether the activity log holds a line yet: the first goes into the document's first paragraph.
    bool log_has_lines_ = false;
};

} // namespace kelmora::gui
