#include "gaming_launcher.h"

#include "base/console.h"
#include "base/errors.h"
#include "base/number_text.h"
#include "centered_combo_box.h"
#include "drag_container.h"
#include "drop_shadow.h"
#include "platform/platform.h"
#include "theme.h"
#include "title_bar.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextEdit>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <climits>
#include <filesystem>
#include <string>

namespace kelmora::gui {

namespace {

void assert_gui_thread(const QObject* window)
{
    Q_ASSERT_X(QThread::currentThread() == window->thread(), "GamingLauncher",
               "widgets are touched on the GUI thread only; post the call to it");
    Q_UNUSED(window);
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
                                               }},
                                      [this] { update_buttons(); }))
{
    setWindowTitle(QStringLiteral("Quillmarsh Launcher"));
    setFixedSize(700, 600);
    setWindowFlags(Qt::FramelessWindowHint | Qt::Window);
    // Everything outside the rounded panel is see-through.
    setAttribute(Qt::WA_TranslucentBackground);

    launcher_core = std::make_shared<LauncherCore>(std::nullopt, std::move(options));
    try {
        LAUNCHER_VERSION = QString::fromStdString(launcher_core->get_current_launcher_version());
    } catch (const std::exception&) {
        LAUNCHER_VERSION = QStringLiteral("1.0.0");
    }

    setup_ui();
    apply_styles();
    load_images();

    if (launcher_core->first_run()) {
        apply_first_run_directory();
    }

    // The question a check leads to is shown once the texts before it have been.
    connect(this, &GamingLauncher::update_available_signal, this, &GamingLauncher::show_update_prompt,
            Qt::QueuedConnection);
    startup_update_check_timer = new QTimer(this);
    startup_update_check_timer->setObjectName(QStringLiteral("startup_update_check_timer"));
    startup_update_check_timer->setSingleShot(true);
    startup_update_check_timer->setInterval(2000);
    connect(startup_update_check_timer, &QTimer::timeout, this, [this] { check_for_updates(false); });
    startup_update_check_timer->start();

    setup_animations();

    // Added with the launcher self-update flow: check_launcher_update on a background thread
    // that does not keep the process alive.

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

bool GamingLauncher::download_succeeded(const JobResult<bool>& result)
{
    if (!result.ok()) {
        update_status(QStringLiteral("❌ Download failed: ") + result.error());
        return false;
    }
    return result.value();
}

void GamingLauncher::update_buttons()
{
    const BusyState busy = busy_state();
    play_btn->setEnabled(busy != BusyState::self_updating);
    download_minimap_btn->setEnabled(minimap_chosen_ && busy != BusyState::minimap && busy != BusyState::self_updating);
}

void GamingLauncher::set_prompts(std::unique_ptr<Prompts> prompts)
{
    prompts_ = prompts ? std::move(prompts) : std::make_unique<Prompts>();
}

void GamingLauncher::apply_first_run_directory()
{
    try {
        const std::string target = platform::join_path(platform::expand_env("%APPDATA%"), "Quillmarsh");
        std::error_code error;
        std::filesystem::create_directories(platform::to_path(target), error);
        if (error) {
            throw FileSystemError("Could not create folder " + target + ": " + error.message());
        }
        launcher_core->set_kelmora_directory(target);
        log_message(QStringLiteral("📁 Installation directory set to %APPDATA% location: ") +
                    QString::fromStdString(target));
    } catch (const std::exception& failure) {
        log_message(QStringLiteral("⚠️ Failed to set default install directory: ") +
                    QString::fromUtf8(failure.what()));
    }
}

void GamingLauncher::setup_ui()
{
    auto* root = new DragContainer(this);
    root->setObjectName(QStringLiteral("window_root"));
    root->setAttribute(Qt::WA_StyledBackground);
    root->setAutoFillBackground(true);
    setCentralWidget(root);

    auto* root_layout = new QVBoxLayout(root);
    root_layout->setContentsMargins(24, 24, 24, 24);
    root_layout->setSpacing(18);

    title_bar = new TitleBar(this);
    root_layout->addWidget(title_bar);

    logo_label = new QLabel;
    logo_label->setAlignment(Qt::AlignHCenter);
    logo_label->setMinimumHeight(90);
    root_layout->addWidget(logo_label);

    auto* card = new QFrame;
    card->setObjectName(QStringLiteral("card"));
    card->setGraphicsEffect(shadow(48, QColor(0, 0, 0, 190), QPoint(0, 18)));
    auto* card_layout = new QVBoxLayout(card);
    card_layout->setContentsMargins(28, 28, 28, 28);
    card_layout->setSpacing(18);
    root_layout->addWidget(card, 1);

    progress_bar = new QProgressBar;
    progress_bar->setObjectName(QStringLiteral("progress_bar"));
    progress_bar->setFormat(QStringLiteral("%p%"));
    progress_bar->setRange(0, 100);
    progress_bar->setMinimumHeight(28);
    progress_bar->hide();
    card_layout->addWidget(progress_bar);

    // The configuration button is connected by the dialog it opens.
    auto* top_row = new QHBoxLayout;
    top_row->setSpacing(20);
    config_btn = new QPushButton(QStringLiteral("⚙️ Config"));
    config_btn->setObjectName(QStringLiteral("config_btn"));
    top_row->addWidget(config_btn);
    top_row->addStretch(3);
    minimap_combo = new CenteredComboBox;
    minimap_combo->setObjectName(QStringLiteral("minimap_combo"));
    minimap_combo->addItems({QStringLiteral("Select Minimap..."), QStringLiteral("With Markers"),
                             QStringLiteral("Without Markers"), QStringLiteral("With Grid & POI")});
    // Connected once the entries are in, so filling the list logs nothing.
    connect(minimap_combo, &QComboBox::currentIndexChanged, this, &GamingLauncher::on_minimap_index_changed);
    top_row->addWidget(minimap_combo, 0, Qt::AlignCenter);
    top_row->addStretch(2);
    download_minimap_btn = new QPushButton(QStringLiteral("Download Minimap"));
    download_minimap_btn->setObjectName(QStringLiteral("download_minimap_btn"));
    connect(download_minimap_btn, &QPushButton::clicked, this, &GamingLauncher::download_selected_minimap);
    top_row->addWidget(download_minimap_btn);
    card_layout->addLayout(top_row);

    auto* action_row = new QHBoxLayout;
    action_row->setSpacing(32);
    action_row->setContentsMargins(0, 10, 0, 0);
    play_btn = new QPushButton(QStringLiteral("PLAY"));
    play_btn->setObjectName(QStringLiteral("play_btn"));
    play_btn->setMinimumHeight(72);
    play_btn->setMinimumWidth(200);
    play_glow = shadow(26, QColor(0, 200, 255, 160), QPoint(0, 10));
    play_btn->setGraphicsEffect(play_glow);
    connect(play_btn, &QPushButton::clicked, this, &GamingLauncher::launch_kelmora);
    action_row->addWidget(play_btn, 1, Qt::AlignHCenter);
    card_layout->addLayout(action_row);

    status_label = new QLabel(QStringLiteral("🟢 Ready"));
    status_label->setObjectName(QStringLiteral("status"));
    // Status texts can carry error messages from outside: never read them as markup.
    status_label->setTextFormat(Qt::PlainText);
    status_label->setAlignment(Qt::AlignCenter);
    card_layout->addWidget(status_label);

    log_text = new QTextEdit;
    log_text->setObjectName(QStringLiteral("log_text"));
    log_text->setMaximumHeight(100);
    log_text->setReadOnly(true);
    // The log's scroll bar is always there (it would show within the first minute anyway): it never
    // appears later and narrows the text, which would lay every line out again on the GUI thread
    // (costly with colour emoji in each line), typically just as an installation starts and the
    // progress bar takes some of the log's height.
    log_text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    card_layout->addWidget(log_text);
    // The document's height can still grow after a line is added (a fallback font for an emoji
    // lays the line out taller once it is drawn): the log follows its end until the player scrolls.
    QScrollBar* log_scroll = log_text->verticalScrollBar();
    connect(log_scroll, &QScrollBar::rangeChanged, this, [this, log_scroll](int, int maximum) {
        if (log_follows_end_) {
            log_scroll->setValue(maximum);
        }
    });
    connect(log_scroll, &QScrollBar::actionTriggered, this, [this](int) { log_follows_end_ = false; });

    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(4, 8, 4, 0);
    version_label = new QLabel(QStringLiteral("v") + LAUNCHER_VERSION);
    version_label->setObjectName(QStringLiteral("muted"));
    footer->addWidget(version_label, 1);
    connection_label = new QLabel(QStringLiteral("● Online"));
    connection_label->setObjectName(QStringLiteral("status"));
    connection_label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    footer->addWidget(connection_label, 1, Qt::AlignRight);
    root_layout->addLayout(footer);
    update_buttons();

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
    if (!QFileInfo::exists(path) || !logo_label) {
        return;
    }
    // QPixmap shares one decoded copy per file with the window icon and the title bar.
    const QPixmap logo(path);
    if (logo.isNull()) {
        QImageReader reader(path);
        reader.read();
        console_line("Image load issue: " + reader.errorString().toStdString());
        return;
    }
    logo_label->setPixmap(logo.scaled(240, 120, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

void GamingLauncher::setup_animations()
{
    // Shown fully transparent first, then faded in once the event loop runs.
    setWindowOpacity(0.0);
    fade_animation = new QPropertyAnimation(this, "windowOpacity", this);
    fade_animation->setDuration(1000);
    fade_animation->setStartValue(0.0);
    fade_animation->setEndValue(1.0);
    fade_animation->setEasingCurve(QEasingCurve::InOutQuad);
    QTimer::singleShot(100, fade_animation, [animation = fade_animation] { animation->start(); });
}

void GamingLauncher::log_message(const QString& message)
{
    assert_gui_thread(this);
    if (echo_window_text_) {
        console_line("log: " + message.toStdString());
    }
    // Inserted as plain text: error messages from outside are never read as markup.
    QTextCursor cursor(log_text->document());
    cursor.movePosition(QTextCursor::End);
    if (log_has_lines_) {
        cursor.insertBlock();
    }
    cursor.insertText(message);
    log_has_lines_ = true;
    log_follows_end_ = true;
    QScrollBar* scroll = log_text->verticalScrollBar();
    scroll->setValue(scroll->maximum());
}

void GamingLauncher::update_status(const QString& message)
{
    assert_gui_thread(this);
    if (echo_window_text_) {
        console_line("status: " + message.toStdString());
    }
    status_label->setText(message);
}

void GamingLauncher::set_progress_value(int value)
{
    // The value goes in before the bar is shown: a visible bar repaints the window at once when its
    // value changes, and the bar's first appearance (the card grows) is better left to the next
    // regular repaint than done inside this call.
    progress_bar->setValue(value);
    progress_bar->show();
}

void GamingLauncher::update_progress(int value)
{
    assert_gui_thread(this);
    if (value > 0) {
        set_progress_value(value);
        console_line("Progress updated: " + std::to_string(value) + "%");
    } else {
        progress_bar->hide();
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
        progress_bar->hide();
        console_line("Progress hidden");
    }
}

} // namespace kelmora::gui
