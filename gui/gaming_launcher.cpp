#include "gaming_launcher.h"

#include "base/console.h"
#include "base/number_text.h"
#include "centered_combo_box.h"
#include "config_dialog.h"
#include "elided_label.h"
#include "launcher_update_flow.h"
#include "minimap_flow.h"
#include "play_action.h"
#include "single_instance.h"
#include "theme.h"
#include "title_bar.h"
#include "update_flow.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QFileInfo>
#include <QGraphicsDropShadowEffect>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QTextCursor>
#include <QTextEdit>
#include <QThread>
#include <QTime>

#include <climits>
#include <string>
#include <utility>

namespace kelmora::gui {

namespace {

void assert_gui_thread(const QObject* window)
{
    Q_ASSERT_X(QThread::currentThread() == window->thread(), "GamingLauncher",
               "widgets are touched on the GUI thread only; post the call to it");
    Q_UNUSED(window);
}

// Enter and Return click the button that has the keyboard focus, as Space does; outside a dialog
// Qt's buttons take Space only.
class EnterClicksButton : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            auto* button = qobject_cast<QAbstractButton*>(watched);
            if (button && (key == Qt::Key_Return || key == Qt::Key_Enter)) {
                if (button->isEnabled()) {
                    button->click();
                }
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

// The theme's colour for a label's text follows its "tone" property; a change needs a new polish.
void set_tone(QWidget& label, const QString& tone)
{
    if (label.property("tone").toString() == tone) {
        return;
    }
    label.setProperty("tone", tone);
    label.style()->unpolish(&label);
    label.style()->polish(&label);
    label.update();
}

// The status line's tone by its text's first sign: an error, a warning, or anything else.
QString status_tone(const QString& text)
{
    if (text.startsWith(QStringLiteral("❌"))) {
        return QStringLiteral("error");
    }
    if (text.startsWith(QStringLiteral("⚠️"))) {
        return QStringLiteral("warning");
    }
    return {};
}

} // namespace

GamingLauncher::GamingLauncher() : GamingLauncher(CoreOptions{}) {}

GamingLauncher::GamingLauncher(CoreOptions options)
    : QMainWindow(nullptr), prompts_(std::make_unique<Prompts>()),
      echo_window_text_(qEnvironmentVariable("KELMORA_ECHO_WINDOW_TEXT") == QLatin1String("1")),
      jobs_(std::make_unique<JobHost>(JobSinks{[this](double percent) { update_progress(percent); },
                                               [this](const QString& text) { update_status(text); },
                                               [this](const QString& text) { log_message(text); },
                                               [this](const QString& title, const QString& text) {
                                                   return prompts().ask_question(this, title, text);
                                               },
                                               [this](int percent) { update_progress(percent); },
                                               [this](bool changing) {
                                                   client_changing_ = changing;
                                                   update_buttons();
                                               }},
                                      [this] { update_buttons(); }))
{
    set_up_launcher_frame(*this);

    launcher_core = std::make_shared<LauncherCore>(std::nullopt, std::move(options));
    try {
        LAUNCHER_VERSION = QString::fromStdString(launcher_core->get_current_launcher_version());
    } catch (const std::exception&) {
        LAUNCHER_VERSION = QStringLiteral("1.0.0");
    }

    setup_ui();
    create_flows();
    update_buttons();
    apply_styles();
    load_images();

    if (launcher_core->first_run()) {
        apply_first_run_directory();
    }
    if (!claim_installation_directory()) {
        // Another launcher works in this directory: this window starts nothing and the program
        // hands over to that one.
        another_launcher_runs_ = true;
        return;
    }

    // The question a check leads to is shown once the texts before it have been.
    connect(update_flow_, &UpdateFlow::update_available, this, &GamingLauncher::update_available_signal);
    connect(this, &GamingLauncher::update_available_signal, this, &GamingLauncher::show_update_prompt,
            Qt::QueuedConnection);
    update_flow_->arm_first_check();
    refresh_client_presence();
    launcher_update_flow_->report_finished_update();

    setup_animations();
    check_launcher_update();
    setup_periodic_update_check();
}

GamingLauncher::~GamingLauncher()
{
    // Stops the jobs and joins their threads before any widget goes; each job lets go of the core
    // it holds when it ends.
    jobs_.reset();
}

void GamingLauncher::closeEvent(QCloseEvent* event)
{
    // Closing ends the installation: the player decides. Its download resumes at the next start.
    // The end that a launcher update's script waits for asks nothing (Qt closes the windows when
    // the application quits, and an unanswered question would keep the old launcher running).
    if (installation_running() && !launcher_update_flow_->ending() && !jobs_->closed() &&
        !prompts().ask_question(this, QStringLiteral("Update Running"),
                                QStringLiteral("An update is running. Quit and resume it next time?"))) {
        event->ignore();
        return;
    }
    stop_background_work();
    QMainWindow::closeEvent(event);
}

void GamingLauncher::stop_background_work()
{
    jobs_->close();
    // A job waiting on a request (a configuration or release lookup, a download, the login service)
    // ends within about a second instead of at the request's own time-out.
    launcher_core->stop_requests();
}

bool GamingLauncher::stop_jobs(std::chrono::milliseconds bound)
{
    stop_background_work();
    return jobs_->wait(bound);
}

QString GamingLauncher::play_unavailable_reason() const
{
    const BusyState busy = busy_state();
    if (busy == BusyState::self_updating || launcher_update_flow_->ending()) {
        return QStringLiteral("The launcher is updating itself. PLAY is back once it has restarted.");
    }
    const bool no_client = client_present_ && !*client_present_;
    if (installation_running() && (no_client || client_folder_changing())) {
        // While an installation replaces the client, the client is not whole: no game starts then.
        return no_client
                   ? QStringLiteral("Kelmora is being installed. PLAY is ready once the installation is complete.")
                   : QStringLiteral("Kelmora is being updated. PLAY is back once the update is complete.");
    }
    if (no_client) {
        return QStringLiteral("Kelmora is not installed yet. Install it with ⚙️ Config → 🛠 Safety: Download + "
                              "Install.");
    }
    return {};
}

void GamingLauncher::update_buttons()
{
    const BusyState busy = busy_state();
    const QString unavailable = play_unavailable_reason();
    widgets_.play_btn->setEnabled(unavailable.isEmpty());
    // A disabled PLAY has no glow: it must not look ready to click.
    widgets_.play_glow->setEnabled(unavailable.isEmpty());
    widgets_.play_btn->setToolTip(unavailable.isEmpty() ? QStringLiteral("Start Kelmora") : unavailable);
    widgets_.download_minimap_btn->setEnabled(minimap_flow_->pack_chosen() && busy != BusyState::minimap &&
                                              busy != BusyState::self_updating && busy != BusyState::installing);
}

bool GamingLauncher::claim_installation_directory()
{
    try {
        if (!launcher_core->lock_installation_directory()) {
            return false;
        }
    } catch (const std::exception& failure) {
        // A directory where no lock file can be made (read-only) cannot be shared safely either;
        // the launcher runs on and says so.
        log_message(QStringLiteral("⚠️ Could not lock the installation directory: ") +
                    QString::fromUtf8(failure.what()));
        return true;
    }
    instance_server_ = new InstanceServer(
        show_request_path(QString::fromStdString(launcher_core->kelmora_dir())), [this] { bring_to_front(); }, this);
    if (!instance_server_->listening()) {
        console_line("Could not listen for other starts of the launcher; they will say that it runs");
    }
    return true;
}

void GamingLauncher::bring_to_front()
{
    if (isMinimized()) {
        showNormal();
    }
    show();
    raise();
    activateWindow();
    console_line("Another start of the launcher brought this window to the front");
}

bool GamingLauncher::hand_over()
{
    const QString directory = QString::fromStdString(launcher_core->kelmora_dir());
    if (ask_running_launcher_to_show(show_request_path(directory), std::chrono::seconds(10))) {
        console_line("The launcher already runs for " + directory.toStdString() +
                     ": its window was brought to the front");
        return true;
    }
    const QString text = QStringLiteral("Another Kelmora launcher is using ") + directory +
                         QStringLiteral(".\n\nClose it, or wait until it has finished, then start the launcher again.");
    console_line(text.toStdString());
    prompts().show_message(this, Prompts::Kind::warning, QStringLiteral("Launcher Already Running"), text);
    return false;
}

void GamingLauncher::set_prompts(std::unique_ptr<Prompts> prompts)
{
    prompts_ = prompts ? std::move(prompts) : std::make_unique<Prompts>();
}

void GamingLauncher::apply_first_run_directory()
{
    try {
        const std::string target = launcher_core->adopt_first_run_directory();
        log_message(QStringLiteral("📁 Installation directory set to %APPDATA% location: ") +
                    QString::fromStdString(target));
    } catch (const std::exception& failure) {
        log_message(QStringLiteral("⚠️ Failed to set default install directory: ") +
                    QString::fromUtf8(failure.what()));
    }
}

void GamingLauncher::setup_ui()
{
    widgets_ = build_launcher_widgets(*this, LAUNCHER_VERSION);
    const LauncherWidgets& w = widgets_;

    connect(w.config_btn, &QPushButton::clicked, this, &GamingLauncher::open_config_dialog);
    // The drop-down is connected once its entries are in, so filling the list logs nothing.
    connect(w.minimap_combo, &QComboBox::currentIndexChanged, this, &GamingLauncher::on_minimap_index_changed);
    connect(w.download_minimap_btn, &QPushButton::clicked, this, &GamingLauncher::download_selected_minimap);
    connect(w.play_btn, &QPushButton::clicked, this, &GamingLauncher::launch_kelmora);
    // The document's height can still grow after a line is added (a fallback font for an emoji
    // lays the line out taller once it is drawn): the log follows its end until the player scrolls.
    QScrollBar* log_scroll = w.log_text->verticalScrollBar();
    connect(log_scroll, &QScrollBar::rangeChanged, this, [this, log_scroll](int, int maximum) {
        if (log_follows_end_) {
            log_scroll->setValue(maximum);
        }
    });
    connect(log_scroll, &QScrollBar::actionTriggered, this, [this](int) { log_follows_end_ = false; });

    // Keyboard use: Enter clicks the focused button; Tab goes from PLAY, which has the focus at the
    // start, through the card and the log to the title bar's buttons, never first to "✕".
    auto* enter_clicks = new EnterClicksButton(this);
    for (QAbstractButton* button : findChildren<QAbstractButton*>()) {
        button->installEventFilter(enter_clicks);
    }
    QWidget* chain[] = {w.play_btn,
                        w.config_btn,
                        w.minimap_combo,
                        w.download_minimap_btn,
                        w.log_text,
                        w.title_bar->findChild<QWidget*>(QStringLiteral("win_btn")),
                        w.title_bar->findChild<QWidget*>(QStringLiteral("win_btn_close"))};
    for (std::size_t i = 1; i < std::size(chain); ++i) {
        setTabOrder(chain[i - 1], chain[i]);
    }
    w.play_btn->setFocus();

    log_message(QStringLiteral("🎮 Welcome to Quillmarsh Launcher!"));
    log_message(QStringLiteral("✨ Modern Qt interface loaded successfully"));
    log_message(QStringLiteral("🔄 Automatic update checking will start in 2 seconds..."));
}

void GamingLauncher::apply_styles()
{
    const QString background = resource_path({QStringLiteral("images"), QStringLiteral("background-artwork.png")});
    setStyleSheet(themed_style_sheet(background));
}

void GamingLauncher::load_images()
{
    const QString path = resource_path({QStringLiteral("images"), QStringLiteral("logo-universal.png")});
    if (!QFileInfo::exists(path) || !widgets_.logo_label) {
        return;
    }
    if (!show_logo(*widgets_.logo_label, path)) {
        QImageReader reader(path);
        reader.read();
        console_line("Image load issue: " + reader.errorString().toStdString());
    }
}

void GamingLauncher::setup_animations()
{
    fade_animation = start_fade_in(*this);
}

void GamingLauncher::log_message(const QString& message)
{
    assert_gui_thread(this);
    if (echo_window_text_) {
        console_line("log: " + message.toStdString());
    }
    // Inserted as plain text: error messages from outside are never read as markup.
    QTextCursor cursor(widgets_.log_text->document());
    cursor.movePosition(QTextCursor::End);
    if (log_has_lines_) {
        cursor.insertBlock();
    }
    cursor.insertText(message);
    log_has_lines_ = true;
    log_follows_end_ = true;
    QScrollBar* scroll = widgets_.log_text->verticalScrollBar();
    scroll->setValue(scroll->maximum());
}

void GamingLauncher::update_status(const QString& message)
{
    assert_gui_thread(this);
    if (echo_window_text_) {
        console_line("status: " + message.toStdString());
    }
    widgets_.status_label->show_text(message);
    set_tone(*widgets_.status_label, status_tone(message));
}

QString GamingLauncher::status_text() const
{
    return widgets_.status_label->text();
}

void GamingLauncher::show_message(Prompts::Kind kind, const QString& title, const QString& text)
{
    prompts().show_message(this, kind, title, text);
}

bool GamingLauncher::ask_question(const QString& title, const QString& text)
{
    return prompts().ask_question(this, title, text);
}

void GamingLauncher::set_client_present(bool present)
{
    client_present_ = present;
    update_buttons();
}

void GamingLauncher::refresh_client_presence()
{
    jobs_->start<bool>(BusyState::idle, client_presence_job(launcher_core), [this](const JobResult<bool>& result) {
        if (result.ok()) {
            set_client_present(result.value());
        }
    });
}

void GamingLauncher::check_game_services()
{
    jobs_->start<GameServicesCheck>(BusyState::idle, game_services_job(launcher_core),
                                    [this](const JobResult<GameServicesCheck>& result) {
                                        if (result.ok()) {
                                            show_game_services(result.value());
                                        }
                                    });
}

void GamingLauncher::show_game_services(const GameServicesCheck& check)
{
    QString text;
    if (!check.online) {
        text = QStringLiteral("● Offline");
    } else if (!check.players_online) {
        text = QStringLiteral("● Online");
    } else {
        text = QStringLiteral("● Online · %1 %2")
                   .arg(*check.players_online)
                   .arg(*check.players_online == 1 ? QStringLiteral("player") : QStringLiteral("players"));
    }
    QLabel& connection_label = *widgets_.connection_label;
    connection_label.setText(text);
    set_tone(connection_label, check.online ? QStringLiteral("online") : QStringLiteral("offline"));
    // The time of day alone, the same in every locale.
    const QString at = QTime::currentTime().toString(QStringLiteral("HH:mm"));
    connection_label.setToolTip(check.online ? QStringLiteral("The game's services answered at %1").arg(at)
                                             : QStringLiteral("The game's services did not answer at %1").arg(at));
}

void GamingLauncher::set_progress_value(int value)
{
    // The value goes in before the bar is shown: a visible bar repaints the window at once when its
    // value changes, and the bar's first appearance (the card grows) is better left to the next
    // regular repaint than done inside this call.
    widgets_.progress_bar->setValue(value);
    widgets_.progress_bar->show();
}

void GamingLauncher::update_progress(int value)
{
    assert_gui_thread(this);
    if (value > 0) {
        set_progress_value(value);
        console_line("Progress updated: " + std::to_string(value) + "%");
    } else {
        widgets_.progress_bar->hide();
        console_line("Progress hidden");
    }
}

void GamingLauncher::update_progress(double value)
{
    assert_gui_thread(this);
    if (value > 0) {
        // The whole part; a value beyond what the bar takes is ignored by it, like any out of range.
        set_progress_value(value < static_cast<double>(INT_MAX) ? static_cast<int>(value) : INT_MAX);
        console_line("Progress updated: " + shortest_float_text(value) + "%");
    } else {
        widgets_.progress_bar->hide();
        console_line("Progress hidden");
    }
}

void GamingLauncher::create_flows()
{
    FlowWindow& window = *this;
    update_flow_ = new UpdateFlow(window, *jobs_, launcher_core, this);
    minimap_flow_ = new MinimapFlow(window, *jobs_, launcher_core, *widgets_.minimap_combo, this);
    play_action_ = new PlayAction(window, *jobs_, launcher_core, this);
    launcher_update_flow_ = new LauncherUpdateFlow(window, *jobs_, launcher_core, LAUNCHER_VERSION, this);
}

// --- The operations that the flows carry out ---

void GamingLauncher::launch_kelmora()
{
    play_action_->launch();
}

void GamingLauncher::on_minimap_index_changed(int index)
{
    minimap_flow_->on_index_changed(index);
}

void GamingLauncher::download_selected_minimap()
{
    minimap_flow_->download_selected();
}

void GamingLauncher::on_minimap_download_complete(bool success, const QString& reason)
{
    minimap_flow_->on_download_complete(success, reason);
}

void GamingLauncher::check_for_updates(bool silent)
{
    update_flow_->check_for_updates(silent);
}

void GamingLauncher::setup_periodic_update_check()
{
    update_flow_->setup_periodic_update_check();
}

void GamingLauncher::show_update_prompt(const QString& current_version, const QString& latest_version)
{
    update_flow_->show_update_prompt(current_version, latest_version);
}

void GamingLauncher::download_and_install()
{
    update_flow_->download_and_install();
}

void GamingLauncher::on_download_complete(bool success, const QString& reason)
{
    update_flow_->on_download_complete(success, reason);
}

void GamingLauncher::check_launcher_update()
{
    launcher_update_flow_->check();
}

void GamingLauncher::download_and_apply_launcher_update(const QString& url)
{
    launcher_update_flow_->download_and_apply(url);
}

bool GamingLauncher::launcher_check_pending() const
{
    return launcher_update_flow_->check_pending();
}

void GamingLauncher::_restore_launcher_ui()
{
    launcher_update_flow_->restore_ui();
}

void GamingLauncher::set_application_quit(std::function<void()> quit)
{
    launcher_update_flow_->set_application_quit(std::move(quit));
}

void GamingLauncher::open_config_dialog()
{
    ConfigDialog dialog(*this);
    config_dialog_open_ = true;
    dialog.exec();
    config_dialog_open_ = false;
    std::vector<std::function<void()>> waiting;
    waiting.swap(after_config_dialog_);
    for (const auto& action : waiting) {
        action();
    }
}

void GamingLauncher::when_no_dialog_is_open(std::function<void()> action)
{
    if (config_dialog_open_) {
        after_config_dialog_.push_back(std::move(action));
    } else {
        action();
    }
}

} // namespace kelmora::gui
