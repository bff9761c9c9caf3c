// The launcher's look-alike: the yardstick that bench/startup.sh measures the launcher's start-up
// against. It starts as the launcher does (Fusion style, window icon, the font database filled
// beside the window's construction) and shows the same window: the same widgets in the same
// layout, the launcher's own style sheet, pictures and drop shadows (from kelmora_widgets, so they
// cannot drift apart), the same texts with their emoji, the four lines of a start that is not the
// first, the fade-in and the two update-check timers. What it leaves out is what only the launcher
// does: the core (settings, installation directory, HTTP sessions, configuration) and the
// libraries under it, which this program does not link.
//   look_alike_window
// With KELMORA_STARTUP_PROBE set it prints the probe line and quits, as the launcher does.

#include "centered_combo_box.h"
#include "drag_container.h"
#include "drop_shadow.h"
#include "startup_probe.h"
#include "theme.h"
#include "title_bar.h"

#include <QApplication>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMainWindow>
#include <QPixmap>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>
#include <thread>

namespace {

using namespace kelmora::gui;

// The launcher's window without its core; member for member as GamingLauncher builds it.
class LookAlikeWindow : public QMainWindow
{
public:
    LookAlikeWindow()
    {
        setWindowTitle(QStringLiteral("Quillmarsh Launcher"));
        setFixedSize(700, 600);
        setWindowFlags(Qt::FramelessWindowHint | Qt::Window);
        setAttribute(Qt::WA_TranslucentBackground);

        setup_ui();
        apply_styles();
        load_images();

        auto* startup_check = new QTimer(this);
        startup_check->setSingleShot(true);
        startup_check->setInterval(2000);
        startup_check->start();

        setup_animations();

        auto* periodic_check = new QTimer(this);
        periodic_check->setInterval(7200000);
        periodic_check->start();
        log_message(QStringLiteral("⏰ Automatic update checking enabled (every 2 hours)"));
    }

private:
    void setup_ui()
    {
        auto* root = new DragContainer(this);
        root->setObjectName(QStringLiteral("window_root"));
        root->setAttribute(Qt::WA_StyledBackground);
        root->setAutoFillBackground(true);
        setCentralWidget(root);

        auto* root_layout = new QVBoxLayout(root);
        root_layout->setContentsMargins(24, 24, 24, 24);
        root_layout->setSpacing(18);

        root_layout->addWidget(new TitleBar(this));

        logo_label_ = new QLabel;
        logo_label_->setAlignment(Qt::AlignHCenter);
        logo_label_->setMinimumHeight(90);
        root_layout->addWidget(logo_label_);

        auto* card = new QFrame;
        card->setObjectName(QStringLiteral("card"));
        card->setGraphicsEffect(shadow(48, QColor(0, 0, 0, 190), QPoint(0, 18)));
        auto* card_layout = new QVBoxLayout(card);
        card_layout->setContentsMargins(28, 28, 28, 28);
        card_layout->setSpacing(18);
        root_layout->addWidget(card, 1);

        auto* progress_bar = new QProgressBar;
        progress_bar->setObjectName(QStringLiteral("progress_bar"));
        progress_bar->setFormat(QStringLiteral("%p%"));
        progress_bar->setRange(0, 100);
        progress_bar->setMinimumHeight(28);
        progress_bar->hide();
        card_layout->addWidget(progress_bar);

        auto* top_row = new QHBoxLayout;
        top_row->setSpacing(20);
        auto* config_btn = new QPushButton(QStringLiteral("⚙️ Config"));
        config_btn->setObjectName(QStringLiteral("config_btn"));
        top_row->addWidget(config_btn);
        top_row->addStretch(3);
        auto* minimap_combo = new CenteredComboBox;
        minimap_combo->setObjectName(QStringLiteral("minimap_combo"));
        minimap_combo->addItems({QStringLiteral("Select Minimap..."), QStringLiteral("With Markers"),
                                 QStringLiteral("Without Markers"), QStringLiteral("With Grid & POI")});
        top_row->addWidget(minimap_combo, 0, Qt::AlignCenter);
        top_row->addStretch(2);
        auto* download_minimap_btn = new QPushButton(QStringLiteral("Download Minimap"));
        download_minimap_btn->setObjectName(QStringLiteral("download_minimap_btn"));
        download_minimap_btn->setEnabled(false);
        top_row->addWidget(download_minimap_btn);
        card_layout->addLayout(top_row);

        auto* action_row = new QHBoxLayout;
        action_row->setSpacing(32);
        action_row->setContentsMargins(0, 10, 0, 0);
        auto* play_btn = new QPushButton(QStringLiteral("PLAY"));
        play_btn->setObjectName(QStringLiteral("play_btn"));
        play_btn->setMinimumHeight(72);
        play_btn->setMinimumWidth(200);
        play_btn->setGraphicsEffect(shadow(26, QColor(0, 200, 255, 160), QPoint(0, 10)));
        action_row->addWidget(play_btn, 1, Qt::AlignHCenter);
        card_layout->addLayout(action_row);

        auto* status_label = new QLabel(QStringLiteral("🟢 Ready"));
        status_label->setObjectName(QStringLiteral("status"));
        status_label->setTextFormat(Qt::PlainText);
        status_label->setAlignment(Qt::AlignCenter);
        card_layout->addWidget(status_label);

        log_text_ = new QTextEdit;
        log_text_->setObjectName(QStringLiteral("log_text"));
        log_text_->setMaximumHeight(100);
        log_text_->setReadOnly(true);
        log_text_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        card_layout->addWidget(log_text_);
        QScrollBar* log_scroll = log_text_->verticalScrollBar();
        connect(log_scroll, &QScrollBar::rangeChanged, this,
                [log_scroll](int, int maximum) { log_scroll->setValue(maximum); });

        auto* footer = new QHBoxLayout;
        footer->setContentsMargins(4, 8, 4, 0);
        // The launcher's own version as its core reports it.
        auto* version_label = new QLabel(QStringLiteral("v2.0.0"));
        version_label->setObjectName(QStringLiteral("muted"));
        footer->addWidget(version_label, 1);
        auto* connection_label = new QLabel(QStringLiteral("● Online"));
        connection_label->setObjectName(QStringLiteral("status"));
        connection_label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        footer->addWidget(connection_label, 1, Qt::AlignRight);
        root_layout->addLayout(footer);

        log_message(QStringLiteral("🎮 Welcome to Quillmarsh Launcher!"));
        log_message(QStringLiteral("✨ Modern Qt interface loaded successfully"));
        log_message(QStringLiteral("🔄 Automatic update checking will start in 2 seconds..."));
    }

    void apply_styles()
    {
        setStyleSheet(
            themed_style_sheet(resource_path({QStringLiteral("images"), QStringLiteral("background-artwork.png")})));
    }

    void load_images()
    {
        const QString path = resource_path({QStringLiteral("images"), QStringLiteral("logo-universal.png")});
        if (QFileInfo::exists(path)) {
            logo_label_->setPixmap(QPixmap(path).scaled(240, 120, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        }
    }

    void setup_animations()
    {
        setWindowOpacity(0.0);
        auto* fade = new QPropertyAnimation(this, "windowOpacity", this);
        fade->setDuration(1000);
        fade->setStartValue(0.0);
        fade->setEndValue(1.0);
        fade->setEasingCurve(QEasingCurve::InOutQuad);
        QTimer::singleShot(100, fade, [fade] { fade->start(); });
    }

    void log_message(const QString& message)
    {
        QTextCursor cursor(log_text_->document());
        cursor.movePosition(QTextCursor::End);
        if (!log_text_->document()->isEmpty()) {
            cursor.insertBlock();
        }
        cursor.insertText(message);
        QScrollBar* scroll = log_text_->verticalScrollBar();
        scroll->setValue(scroll->maximum());
    }

    QLabel* logo_label_ = nullptr;
    QTextEdit* log_text_ = nullptr;
};

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
#ifndef Q_OS_WIN
    const std::jthread font_database([] { QFontDatabase::families(); });
#endif
    QApplication::setStyle(QStringLiteral("Fusion"));
    const QString logo = resource_path({QStringLiteral("images"), QStringLiteral("logo-universal.png")});
    if (QFileInfo::exists(logo)) {
        QApplication::setWindowIcon(QIcon(QPixmap(logo)));
    }

    LookAlikeWindow window;
    window.show();
    arm_startup_probe(window, [](const std::string& line) {
        std::puts(line.c_str());
        std::fflush(stdout);
    });
    return QApplication::exec();
}
