// The launcher's look-alike: the yardstick that bench/startup.sh measures the launcher's start-up
// against. It starts as the launcher does (Fusion style, window icon, the font database filled
// beside the window's construction) and shows the same window: the frame and widget tree built by
// the launcher's own functions, its style sheet, pictures and drop shadows (all from
// kelmora_widgets, so they cannot drift apart), the same texts with their emoji, the four lines of a start that is not
// the first, the fade-in and the two update-check timers. What it leaves out is what only the launcher does: the core
// (settings, installation directory, HTTP sessions, configuration) and the libraries under it, which this program does
// not link.
//   look_alike_window
// With KELMORA_STARTUP_PROBE set it prints the probe line and quits, as the launcher does.

#include "launcher_layout.h"
#include "startup_probe.h"
#include "theme.h"

#include <QApplication>
#include <QFileInfo>
#include <QIcon>
#include <QMainWindow>
#include <QPixmap>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>

#include <cstdio>
#include <thread>

namespace {

using namespace kelmora::gui;

// The launcher's window without its core, built by the same functions as GamingLauncher.
class LookAlikeWindow : public QMainWindow
{
public:
    LookAlikeWindow()
    {
        set_up_launcher_frame(*this);

        // The launcher's own version as its core reports it.
        const LauncherWidgets widgets = build_launcher_widgets(*this, QStringLiteral("2.0.0"));
        log_text_ = widgets.log_text;
        QScrollBar* log_scroll = log_text_->verticalScrollBar();
        connect(log_scroll, &QScrollBar::rangeChanged, this,
                [log_scroll](int, int maximum) { log_scroll->setValue(maximum); });
        log_message(QStringLiteral("🎮 Welcome to Quillmarsh Launcher!"));
        log_message(QStringLiteral("✨ Modern Qt interface loaded successfully"));
        log_message(QStringLiteral("🔄 Automatic update checking will start in 2 seconds..."));

        setStyleSheet(
            themed_style_sheet(resource_path({QStringLiteral("images"), QStringLiteral("background-artwork.png")})));
        const QString logo = resource_path({QStringLiteral("images"), QStringLiteral("logo-universal.png")});
        if (QFileInfo::exists(logo)) {
            show_logo(*widgets.logo_label, logo);
        }

        auto* startup_check = new QTimer(this);
        startup_check->setSingleShot(true);
        startup_check->setInterval(2000);
        startup_check->start();

        start_fade_in(*this);

        auto* periodic_check = new QTimer(this);
        periodic_check->setInterval(7200000);
        periodic_check->start();
        log_message(QStringLiteral("⏰ Automatic update checking enabled (every 2 hours)"));
    }

private:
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

    QTextEdit* log_text_ = nullptr;
};

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    const std::jthread font_database = fill_font_database_in_background();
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
