#pragma once

// The launcher window's frame and widget tree, built in one place for the launcher and for the
// start-up benchmark's look-alike, which must show the same window.

#include <QString>

#include <thread>

class QGraphicsDropShadowEffect;
class QLabel;
class QMainWindow;
class QProgressBar;
class QPropertyAnimation;
class QPushButton;
class QTextEdit;

namespace kelmora::gui {

class CenteredComboBox;
class ElidedLabel;
class TitleBar;

// The widgets of the launcher's window that its flows use; the window owns them all.
struct LauncherWidgets
{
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
};

// The window's title, its fixed 700 x 600 size, no system frame, and a see-through background
// outside the rounded panel.
void set_up_launcher_frame(QMainWindow& window);

// Builds the widget tree inside the window (its central widget downwards): title bar, logo, the
// card with progress bar, drop-down row, PLAY and status line, the activity log, and the footer
// showing "v" and the launcher's version. The progress bar starts hidden and "Download Minimap"
// disabled. Nothing is connected.
LauncherWidgets build_launcher_widgets(QMainWindow& window, const QString& launcher_version);

// The logo picture scaled into its label; false when the picture cannot be read.
bool show_logo(QLabel& logo_label, const QString& path);

// Makes the window fully transparent and fades it in over one second (InOutQuad), starting once
// its first frame is on screen: after the first expose of its native window has been painted, so
// that a slow start or first paint cannot use up the fade. The animation belongs to the window.
QPropertyAnimation* start_fade_in(QMainWindow& window);

// Fills Qt's font database on a thread of its own (its functions are thread-safe). Reading the
// system's font configuration is a good part of a start-up; the window's first text then waits for
// the database instead of filling it itself. Call after the application object exists; the thread
// ends with the returned object.
std::jthread fill_font_database_in_background();

} // namespace kelmora::gui
